// Process-wide pools of 2D animation data, one per type: layer objects one at a time, and the
// per-key-frame arrays (key frames, layer pointers, boxes, points) as runs of up to 127
// elements. Loading many small takes never reaches the general heap for these: memory comes from
// blocks that grow from 32 elements, and a released run goes on a free list of its own length,
// from which the next run of that length is taken (constant time both ways, whatever the number
// of objects a set holds). Blocks stay with the process. Each pool is locked, since a background
// load builds on a worker while the game thread builds into another set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Tarn {

template <class T> class AnimationPool {
public:
    // The longest run an array may have: counts in the model are signed bytes.
    static constexpr std::size_t kMaxRun = 127;

    // An object of T made from args; std::bad_alloc when no memory is left.
    template <class... Args> static T* Make(Args&&... args) {
        void* p = Take(1);
        try {
            return ::new (p) T(std::forward<Args>(args)...);
        } catch (...) {
            Give(p, 1);
            throw;
        }
    }
    static void Destroy(T* object) {
        if (!object) return;
        object->~T();
        Give(object, 1);
    }

    // n value-initialised elements (null for 0); std::bad_alloc when no memory is left or n is
    // above kMaxRun.
    static T* MakeArray(std::size_t n) {
        if (n == 0) return nullptr;
        T* first = static_cast<T*>(Take(n));
        for (std::size_t i = 0; i < n; ++i)
            ::new (first + i) T();
        return first;
    }
    static void DestroyArray(T* first, std::size_t n) {
        if (!first || n == 0) return;
        for (std::size_t i = 0; i < n; ++i)
            first[i].~T();
        Give(first, n);
    }

private:
    static constexpr std::size_t kAlign = 16;
    static_assert(alignof(T) <= kAlign, "pool blocks are 16-byte aligned");

    // Bytes of a run of n: room for the free list's link, and every run keeps the alignment.
    static constexpr std::size_t RunBytes(std::size_t n) {
        const std::size_t bytes = std::max(n * sizeof(T), sizeof(void*));
        return (bytes + kAlign - 1) / kAlign * kAlign;
    }

    struct State {
        std::mutex mutex;
        void* free[kMaxRun + 1] = {};
        std::byte* cursor = nullptr;
        std::size_t left = 0;
        std::size_t nextBlock = 32; // elements
        std::vector<std::byte*> blocks;
    };
    // Made on first use and kept for the life of the process, so sets destroyed at exit still
    // have their pool.
    static State& Pool() {
        static State* state = new State;
        return *state;
    }

    static void* Take(std::size_t n) {
        if (n > kMaxRun) throw std::bad_alloc();
        State& s = Pool();
        std::lock_guard lock(s.mutex);
        if (void* p = s.free[n]) {
            s.free[n] = *static_cast<void**>(p);
            return p;
        }
        const std::size_t bytes = RunBytes(n);
        if (s.left < bytes) {
            const std::size_t elements = std::max(s.nextBlock, n);
            const std::size_t blockBytes = std::max(RunBytes(elements), bytes);
            s.blocks.reserve(s.blocks.size() + 1);
            s.cursor = static_cast<std::byte*>(::operator new(blockBytes, std::align_val_t(kAlign)));
            s.blocks.push_back(s.cursor);
            s.left = blockBytes;
            s.nextBlock = std::min<std::size_t>(s.nextBlock * 2, 4096);
        }
        void* p = s.cursor;
        s.cursor += bytes;
        s.left -= bytes;
        return p;
    }
    static void Give(void* p, std::size_t n) {
        State& s = Pool();
        std::lock_guard lock(s.mutex);
        *static_cast<void**>(p) = s.free[n];
        s.free[n] = p;
    }
};

} // namespace Tarn
