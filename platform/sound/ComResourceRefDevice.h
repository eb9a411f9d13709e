#pragma once

// A sound buffer together with a reference to the device that made it, so a buffer stays
// usable after its device was released elsewhere. Players hold it through BufferHolder; every
// failure hands out the one shared empty holder.

#include "port/sound/SoundBuffer.h"
#include "port/sound/SoundDevice.h"

#include <memory>

namespace VL4 {

class ComResourceRefDevice {
public:
    ComResourceRefDevice() = default;
    ComResourceRefDevice(std::shared_ptr<port::sound::SoundBuffer> buffer,
                         std::shared_ptr<port::sound::SoundDevice> device)
        : device_(std::move(device)), buffer_(std::move(buffer)) {}

    port::sound::SoundBuffer* Get() const { return buffer_.get(); }
    explicit operator bool() const { return buffer_ != nullptr; }

private:
    // Declared first so that it goes last: the buffer before its device.
    std::shared_ptr<port::sound::SoundDevice> device_;
    std::shared_ptr<port::sound::SoundBuffer> buffer_;
};

using BufferHolder = std::shared_ptr<ComResourceRefDevice>;

// The process-wide holder without a buffer.
const BufferHolder& EmptyBufferHolder();

} // namespace VL4
