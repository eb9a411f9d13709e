#pragma once
// What one file load or build of a 2D animation set keeps for all its parts at once: the
// textures and programs its sprite layers borrow (see LayerSprite), and the memory of its layer
// objects and of its key frames' arrays (key frames, layer lists, boxes, points), carved in
// order from a few large blocks and given back whole with the store. A load of thousands of
// small objects then touches no free list and changes no reference count, and dropping the set
// walks only the few objects that have something to give back.
//
// How nothing outlives what it borrows: the texture table is filled before the first layer
// borrows from it and never changes after that. The store is made on the heap and belongs to the
// staging part that builds the load, then moves, at the same address, to the set the load is
// committed to; its objects go with it, and nothing reads a take's arrays or layers once its
// set is going. Everything else that reaches a layer or a key frame (controllers, add-ons,
// recorded poses, script instances of the set) holds the set itself.
#include "engine/anim/LayerSprite.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tarn {

class IBMBinary;

class AnimationStore {
public:
    AnimationStore() = default;
    ~AnimationStore();
    AnimationStore(const AnimationStore&) = delete;
    AnimationStore& operator=(const AnimationStore&) = delete;

    // The entry at index, or an empty one for an index outside the table.
    const LayerTexture& TextureAt(std::int32_t index) const {
        return index >= 0 && std::size_t(index) < textures.size() ? textures[std::size_t(index)]
                                                                  : none;
    }

    // An object of T made from args, destroyed with the store (the last made first);
    // std::bad_alloc when no memory is left.
    template <class T, class... Args> T* Make(Args&&... args) {
        if constexpr (std::is_trivially_destructible_v<T>) {
            return MakeForgotten<T>(std::forward<Args>(args)...);
        } else {
            RoomForOneMore(destroyers_);
            T* object = MakeForgotten<T>(std::forward<Args>(args)...);
            destroyers_.push_back({object, [](void* p) { static_cast<T*>(p)->~T(); }});
            return object;
        }
    }
    // As Make, for an object whose destructor has nothing to do: its memory goes with the store
    // and its destructor never runs.
    template <class T, class... Args> T* MakeForgotten(Args&&... args) {
        return ::new (Take(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

    // n value-initialised elements (null for 0), alive as long as the store; std::bad_alloc
    // when no memory is left.
    template <class T> T* MakeArray(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>, "the store runs no destructors");
        if (n == 0) return nullptr;
        T* first = static_cast<T*>(Take(n * sizeof(T), alignof(T)));
        for (std::size_t i = 0; i < n; ++i)
            ::new (first + i) T();
        return first;
    }
    // Room for n elements, alive as long as the store, for the caller to fill (trivial types)
    // or make in place (null for 0); std::bad_alloc when no memory is left.
    template <class T> T* MakeArrayForOverwrite(std::size_t n) {
        static_assert(std::is_trivially_destructible_v<T>, "the store runs no destructors");
        return n == 0 ? nullptr : static_cast<T*>(Take(n * sizeof(T), alignof(T)));
    }
    // The file's texture table, or the pictures of a build, in order.
    std::vector<LayerTexture> textures;
    LayerTexture none;
    // The file's effect binaries, in order (empty for one that did not load), filled before
    // the first effect layer borrows from it.
    std::vector<std::shared_ptr<IBMBinary>> effects;
    // The programs of sprite layers: the context's built-in vertex program 1 and the System's
    // pixel program 0 (empty without a context or graphics object).
    std::shared_ptr<VL4::D3D9VertexShader> spriteVertexShader;
    std::shared_ptr<VL4::D3D9PixelShader> spritePixelShader;

private:
    void* Take(std::size_t bytes, std::size_t align) {
        const std::size_t padded = (bytes + kAlign - 1) / kAlign * kAlign;
        if (align > kAlign || padded < bytes) throw std::bad_alloc();
        if (left_ < padded) NewBlock(padded);
        void* run = cursor_;
        cursor_ += padded;
        left_ -= padded;
        return run;
    }
    // Makes the next block, of at least `bytes`, the one runs are carved from.
    void NewBlock(std::size_t bytes);
    // Grows v by half when full, so that the push_back that follows cannot throw.
    template <class V> static void RoomForOneMore(V& v) {
        if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 2 + 8);
    }

    struct Destroyer {
        void* object;
        void (*destroy)(void*);
    };

    static constexpr std::size_t kAlign = 16;
    std::vector<Destroyer> destroyers_;
    std::vector<std::byte*> blocks_;
    std::byte* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextBlock_ = 0;
};

} // namespace Tarn
