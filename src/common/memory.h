// Allocator tuning for a program that allocates and frees many picture-sized
// buffers.
#pragma once

#include <cstddef>

namespace halvex {

// Call once at start, before any thread is created. From then on:
// - blocks of 4 MiB and more (picture buffers) come from 2 MiB-aligned
//   mappings advised for transparent huge pages, and freed ones are kept
//   (up to 1 GiB) for the next picture: first touch of a fresh 4 KiB-page
//   buffer costs about 40 times as much as of a huge-page one, and a reused
//   block costs nothing;
// - smaller blocks stay in the heap, which keeps freed memory for reuse.
// Sanitizer builds keep the plain allocator, so every buffer stays checked.
void tuneAllocatorForLargeBuffers();

// Blocks served from huge-page mappings so far (for tests and benchmarks).
size_t largeBlockAllocations();

}  // namespace halvex
