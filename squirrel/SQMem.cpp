/*
 * Serves large blocks from a small cache of the calling thread before turning to operator new. The
 * size picks the route both ways: below kCachedMin the cache is skipped, and from kHugePage up the
 * block has a hidden pointer before it, so freeing with another size would go wrong.
 */
#include "SQMem.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

const size_t kHugePage = size_t(2) << 20;
const size_t kCachedMin = size_t(64) << 10;  // smaller blocks the heap serves well
const size_t kCacheBytes = size_t(16) << 20; // freed blocks a thread keeps at most

void* Obtain(size_t size) {
    if (size < kHugePage) return ::operator new(size);
    // one huge page more than asked, and the start of the block itself just below the aligned part
    char* raw = static_cast<char*>(::operator new(size + kHugePage));
    // Adding sizeof(void*) leaves room for the pointer even when raw is already aligned: the block
    // then starts 2 MiB later and ends exactly where the allocation does.
    uintptr_t aligned =
        ((uintptr_t)raw + sizeof(void*) + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    reinterpret_cast<char**>(aligned)[-1] = raw;
    // Only advice: a refusal is ignored and the block works with ordinary pages.
    madvise((void*)aligned, size & ~(size_t)4095, MADV_HUGEPAGE);
    return (void*)aligned;
}

void Give(void* p, size_t size) {
    if (size < kHugePage)
        ::operator delete(p);
    else
        ::operator delete(static_cast<char**>(p)[-1]);
}

struct BlockCache {
    struct Block {
        void* p;
        size_t size;
    };
    static const int kBlocks = 16;
    Block blocks[kBlocks] = {};
    size_t bytes = 0;
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        for (Block& b : blocks)
            if (b.p) Give(b.p, b.size);
    }
    void* Take(size_t size) {
        for (Block& b : blocks) {
            // Sizes must match exactly, as the caller will free with its own size.
            if (b.p && b.size == size) {
                void* p = b.p;
                b.p = nullptr;
                bytes -= size;
                return p;
            }
        }
        return nullptr;
    }
    // False leaves the block with the caller, who must free it.
    bool Keep(void* p, size_t size) {
        if (bytes + size > kCacheBytes) return false;
        for (Block& b : blocks) {
            if (!b.p) {
                b = Block{p, size};
                bytes += size;
                return true;
            }
        }
        return false;
    }
};

thread_local BlockCache t_cache;

} // namespace

void* sq_bigalloc(size_t size) {
    if (size >= kCachedMin)
        if (void* p = t_cache.Take(size)) return p;
    return Obtain(size);
}

void sq_bigfree(void* p, size_t size) {
    if (!p) return;
    if (size >= kCachedMin && t_cache.Keep(p, size)) return;
    Give(p, size);
}
