// Process-wide pools of 2D animation data, one per type: layer objects one at a time, and the
// per-key-frame arrays (key frames, layer pointers, boxes, points) as runs of up to 127
// elements. Loading many small takes never reaches the general heap for these, and neither
// making nor dropping them takes a lock (see VL4::RunPool): a background load builds on a worker
// while the game thread builds into, or drops, another set.
#pragma once

#include "platform/gfx/RunPool.h"

#include <cstddef>
#include <new>
#include <utility>

namespace Tarn {

template <class T> class AnimationPool {
public:
    // The longest run an array may have: counts in the model are signed bytes.
    static constexpr std::size_t kMaxRun = 127;

    // An object of T made from args; std::bad_alloc when no memory is left.
    template <class... Args> static T* Make(Args&&... args) {
        void* p = Runs::Take(1);
        try {
            return ::new (p) T(std::forward<Args>(args)...);
        } catch (...) {
            Runs::Give(p, 1);
            throw;
        }
    }
    static void Destroy(T* object) {
        if (!object) return;
        object->~T();
        Runs::Give(object, 1);
    }

    // n value-initialised elements (null for 0); std::bad_alloc when no memory is left or n is
    // above kMaxRun.
    static T* MakeArray(std::size_t n) {
        if (n == 0) return nullptr;
        T* first = static_cast<T*>(Runs::Take(n));
        for (std::size_t i = 0; i < n; ++i)
            ::new (first + i) T();
        return first;
    }
    // n elements copied from `from` (null for 0), as MakeArray.
    static T* CopyArray(const T* from, std::size_t n) {
        if (n == 0) return nullptr;
        T* first = static_cast<T*>(Runs::Take(n));
        for (std::size_t i = 0; i < n; ++i)
            ::new (first + i) T(from[i]);
        return first;
    }
    static void DestroyArray(T* first, std::size_t n) {
        if (!first || n == 0) return;
        for (std::size_t i = 0; i < n; ++i)
            first[i].~T();
        Runs::Give(first, n);
    }

private:
    static_assert(alignof(T) <= 16, "pool runs are 16-byte aligned");
    using Runs = VL4::RunPool<T, sizeof(T), kMaxRun>;
};

} // namespace Tarn
