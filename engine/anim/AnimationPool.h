// Process-wide pools of 2D animation data, one per type: layer objects one at a time, and the
// per-key-frame arrays (key frames, layer pointers, boxes, points) as runs of elements. Loading
// many small takes then never reaches the general heap, and released memory is reused in
// address order. Each pool is locked, since a background load builds on a worker while the game
// thread builds into another set.
#pragma once

#include <boost/pool/singleton_pool.hpp>

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>

namespace Tarn {

template <class T> class AnimationPool {
public:
    // An object of T made from args; std::bad_alloc when the pool cannot grow.
    template <class... Args> static T* Make(Args&&... args) {
        void* p = Pool::ordered_malloc();
        if (!p) throw std::bad_alloc();
        try {
            return ::new (p) T(std::forward<Args>(args)...);
        } catch (...) {
            Pool::ordered_free(p);
            throw;
        }
    }
    static void Destroy(T* object) {
        if (!object) return;
        object->~T();
        Pool::ordered_free(object);
    }

    // n value-initialised elements (null for 0); std::bad_alloc when the pool cannot grow.
    static T* MakeArray(std::size_t n) {
        if (n == 0) return nullptr;
        void* p = Pool::ordered_malloc(n);
        if (!p) throw std::bad_alloc();
        T* first = static_cast<T*>(p);
        for (std::size_t i = 0; i < n; ++i)
            ::new (first + i) T();
        return first;
    }
    static void DestroyArray(T* first, std::size_t n) {
        if (!first || n == 0) return;
        for (std::size_t i = 0; i < n; ++i)
            first[i].~T();
        Pool::ordered_free(first, n);
    }

private:
    struct Tag {};
    static_assert(alignof(T) <= 16, "pool blocks are 16-byte aligned");
    using Pool = boost::singleton_pool<Tag, sizeof(T), boost::default_user_allocator_new_delete,
                                       std::mutex, 32, 0>;
};

} // namespace Tarn
