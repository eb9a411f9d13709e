#include "SQMem.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

const size_t kHugePage = size_t(2) << 20;
const size_t kMappedMin = size_t(64) << 10; // below this the heap serves well
const size_t kCacheBytes = size_t(16) << 20; // freed blocks a thread keeps at most

size_t MappedSpan(size_t size) {
    size_t align = size >= kHugePage ? kHugePage : 4096;
    return (size + align - 1) & ~(align - 1);
}

void* Map(size_t size) {
    size_t span = MappedSpan(size);
    if (span < kHugePage) {
        void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        return m;
    }
    // map one huge page more than needed and keep the aligned part
    size_t mapped = span + kHugePage;
    void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    uintptr_t base = (uintptr_t)m;
    uintptr_t aligned = (base + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    if (aligned > base) munmap(m, aligned - base);
    size_t tail = (base + mapped) - (aligned + span);
    if (tail) munmap((void*)(aligned + span), tail);
    madvise((void*)aligned, span, MADV_HUGEPAGE);
    return (void*)aligned;
}

void Unmap(void* p, size_t size) {
    munmap(p, MappedSpan(size));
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
            if (b.p) Unmap(b.p, b.size);
    }
    void* Take(size_t size) {
        for (Block& b : blocks) {
            if (b.p && b.size == size) {
                void* p = b.p;
                b.p = nullptr;
                bytes -= size;
                return p;
            }
        }
        return nullptr;
    }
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
    if (size < kMappedMin) return ::operator new(size);
    if (void* p = t_cache.Take(size)) return p;
    return Map(size);
}

void sq_bigfree(void* p, size_t size) {
    if (!p) return;
    if (size < kMappedMin) {
        ::operator delete(p);
        return;
    }
    if (!t_cache.Keep(p, size)) Unmap(p, size);
}
