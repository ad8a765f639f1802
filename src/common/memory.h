// Allocator tuning for a program that allocates and frees many picture-sized
// buffers.
#pragma once

#include <cstddef>

namespace halvex {

// Call once at start, before any thread is created. From then on:
// - blocks of 4 MiB and more (picture buffers) come from 2 MiB-aligned
//   mappings, and freed ones are kept (up to 1 GiB) for the next picture: a
//   reused block costs no page faults at all;
// - with `hugePages`, those mappings are advised for transparent huge pages:
//   fewer faults and TLB misses while a long-lived process (the window)
//   reuses its blocks. A one-shot command is better off without: the kernel
//   serves huge pages from free 2 MiB blocks, which a virtual machine's
//   host has often taken back, so their first touch costs several times as
//   much as ordinary pages (on the machines here about 90 ms against 20 ms
//   for a 34 MB buffer);
// - smaller blocks stay in the heap, which keeps freed memory for reuse.
// Sanitizer builds keep the plain allocator, so every buffer stays checked.
void tuneAllocatorForLargeBuffers(bool hugePages = true);

// The kept blocks of tuneAllocatorForLargeBuffers alone (no huge pages), with
// the heap's settings left as they are: for the library inside another
// program's process, where only the library's own allocations go through
// these functions. May be called at any time; cannot be undone.
void keepLargeBlocks();

// Blocks served from huge-page mappings so far (for tests and benchmarks).
size_t largeBlockAllocations();

}  // namespace halvex
