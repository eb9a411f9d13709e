// Process-wide pools of 2D animation layer objects (and their source records), one per type.
// Loading thousands of layers never reaches the general heap for these, and neither making nor
// dropping them takes a lock (see VL4::RunPool): a background load builds on a worker while the
// game thread builds into, or drops, another set. The key frames' arrays live in the store of
// their load instead (AnimationStore).
#pragma once

#include "platform/gfx/RunPool.h"

#include <cstddef>
#include <new>
#include <utility>

namespace Tarn {

template <class T> class AnimationPool {
public:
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

private:
    static_assert(alignof(T) <= 16, "pool runs are 16-byte aligned");
    using Runs = VL4::RunPool<T, sizeof(T), 1>;
};

} // namespace Tarn
