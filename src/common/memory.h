// Allocator tuning for a program that allocates and frees many picture-sized
// buffers.
#pragma once

namespace halvex {

// Keeps freed picture buffers in the heap for reuse instead of handing each
// one back to the system: by default every buffer above 32 MiB (a 4K RGBA
// picture is 33 MB) is mapped afresh, and touching a fresh mapping faults in
// every page again. Call once at start, before any thread is created.
void tuneAllocatorForLargeBuffers();

}  // namespace halvex
