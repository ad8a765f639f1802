#include "common/memory.h"

#include <cstddef>  // defines __GLIBC__ on glibc systems
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HALVEX_PLAIN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define HALVEX_PLAIN_ALLOCATOR 1
#endif
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(HALVEX_PLAIN_ALLOCATOR)
#define HALVEX_HUGE_BLOCKS 1
#include <atomic>
#include <mutex>
#endif

namespace halvex {

#if HALVEX_HUGE_BLOCKS
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kLargeBlock = size_t{4} << 20;
constexpr size_t kKeptBytesLimit = size_t{1} << 30;
constexpr int kMaxBlocks = 128;

struct Block {
    void* address = nullptr;
    size_t size = 0;  // bytes mapped, a multiple of kHugePage
    bool inUse = false;
};

// Every large block mapped and not yet returned to the system. A fixed table:
// this code runs inside operator new and must not allocate.
struct LargeBlocks {
    std::mutex mutex;
    Block blocks[kMaxBlocks];
    size_t keptBytes = 0;
    std::atomic<bool> enabled{false};
    std::atomic<bool> hugePages{true};
    std::atomic<size_t> mapped{0};
};

LargeBlocks& largeBlocks() {
    static LargeBlocks table;  // constant-initialised where it matters: before main
    return table;
}

void* mapHugeAligned(size_t size) {
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    void* block = reinterpret_cast<void*>(aligned);
    if (largeBlocks().hugePages.load(std::memory_order_relaxed))
        madvise(block, size, MADV_HUGEPAGE);  // advice only: plain pages if the kernel declines
    return block;
}

void* allocateLarge(size_t bytes) {
    LargeBlocks& table = largeBlocks();
    const size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    {
        // Best fit among the kept blocks, wasting at most a quarter.
        std::lock_guard lock(table.mutex);
        Block* best = nullptr;
        for (Block& b : table.blocks)
            if (b.address && !b.inUse && b.size >= size && b.size - size <= size / 4 && (!best || b.size < best->size))
                best = &b;
        if (best) {
            best->inUse = true;
            table.keptBytes -= best->size;
            return best->address;
        }
    }
    void* block = mapHugeAligned(size);
    if (!block) return nullptr;
    std::lock_guard lock(table.mutex);
    Block* entry = nullptr;
    for (Block& b : table.blocks)
        if (!b.address) {
            entry = &b;
            break;
        }
    if (!entry) {
        // Every entry taken: give a kept block back to the system (the
        // largest) rather than send this one to malloc.
        for (Block& b : table.blocks)
            if (!b.inUse && (!entry || b.size > entry->size)) entry = &b;
        if (entry) {
            munmap(entry->address, entry->size);
            table.keptBytes -= entry->size;
        }
    }
    if (!entry) {
        munmap(block, size);  // every entry in use: let malloc serve it
        return nullptr;
    }
    *entry = {block, size, true};
    table.mapped.fetch_add(1, std::memory_order_relaxed);
    return block;
}

// True when `p` was a large block (now kept or unmapped).
bool releaseLarge(void* p) {
    if (reinterpret_cast<uintptr_t>(p) & (kHugePage - 1)) return false;
    LargeBlocks& table = largeBlocks();
    std::lock_guard lock(table.mutex);
    for (Block& b : table.blocks)
        if (b.address == p && b.inUse) {
            b.inUse = false;
            table.keptBytes += b.size;
            // Over the limit: unmap kept blocks, largest first.
            while (table.keptBytes > kKeptBytesLimit) {
                Block* largest = nullptr;
                for (Block& k : table.blocks)
                    if (k.address && !k.inUse && (!largest || k.size > largest->size)) largest = &k;
                munmap(largest->address, largest->size);
                table.keptBytes -= largest->size;
                *largest = Block{};
            }
            return true;
        }
    return false;
}

void* allocate(size_t bytes) {
    if (bytes >= kLargeBlock && largeBlocks().enabled.load(std::memory_order_relaxed))
        if (void* p = allocateLarge(bytes)) return p;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void release(void* p) noexcept {
    if (p && !releaseLarge(p)) std::free(p);
}

}  // namespace

size_t largeBlockAllocations() { return largeBlocks().mapped.load(); }

void tuneAllocatorForLargeBuffers(bool hugePages) {
    largeBlocks().hugePages.store(hugePages);
#if defined(__GLIBC__)
    // The heap keeps up to 1 GiB of freed memory and grows in 64 MiB steps,
    // so medium buffers are reused instead of mapped afresh.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
#endif
    largeBlocks().enabled.store(true);
}

void keepLargeBlocks() {
    largeBlocks().hugePages.store(false);
    largeBlocks().enabled.store(true);
}

#else

size_t largeBlockAllocations() { return 0; }
void tuneAllocatorForLargeBuffers(bool) {}
void keepLargeBlocks() {}

#endif

}  // namespace halvex

#if HALVEX_HUGE_BLOCKS
// The replaceable global allocation functions route through allocate/release;
// the array, sized and nothrow forms follow from these in the C++ library.
void* operator new(std::size_t bytes) {
    if (void* p = halvex::allocate(bytes)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) { return ::operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return halvex::allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return halvex::allocate(bytes); }
void operator delete(void* p) noexcept { halvex::release(p); }
void operator delete[](void* p) noexcept { halvex::release(p); }
void operator delete(void* p, std::size_t) noexcept { halvex::release(p); }
void operator delete[](void* p, std::size_t) noexcept { halvex::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { halvex::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { halvex::release(p); }
#endif
