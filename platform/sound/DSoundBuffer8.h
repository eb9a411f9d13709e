#pragma once

// Not a buffer but the holder of one: the base through which the static player keeps the buffer
// it plays. Callers take a copy of the holder and test it before every call, because the game
// thread swaps it (a new Open) while a group's fade may set the volume from the sound thread.

#include "platform/sound/ComResourceRefDevice.h"

#include <mutex>

namespace VL4 {

class DSoundBuffer8 {
public:
    DSoundBuffer8() : holder_(EmptyBufferHolder()) {}

    BufferHolder GetHolder() const {
        std::lock_guard lock(holderMutex_);
        return holder_;
    }

protected:
    void SetHolder(BufferHolder holder) {
        std::lock_guard lock(holderMutex_);
        holder_ = holder ? std::move(holder) : EmptyBufferHolder();
    }

private:
    mutable std::mutex holderMutex_;
    BufferHolder holder_;
};

} // namespace VL4
