#include "common/memory.h"

#include <cstddef>  // defines __GLIBC__ on glibc systems

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace halvex {

void tuneAllocatorForLargeBuffers() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // Serve large blocks from the heap, keep up to 1 GiB of freed memory
    // there, and grow it in 64 MiB steps.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
#endif
}

}  // namespace halvex
