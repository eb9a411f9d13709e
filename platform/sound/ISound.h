#pragma once

// The sound device: buffers for the players, and the signal that carries their periodic work
// (stream refills, fades) on the sound thread every 32 ms.

#include "platform/sound/ComResourceRefDevice.h"
#include "platform/sound/SoundClock.h"
#include "platform/sound/SoundUpdateSignal.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VL4 {

class PackageSet;

class ISound {
public:
    virtual std::shared_ptr<ISound> SharedFromThis() = 0;
    virtual ~ISound() = default;
    virtual bool Init(void* window) = 0;
    virtual void Release() = 0;
    virtual BufferHolder LoadBuffer(const std::string& name, const PackageSet* packages) = 0;
    virtual BufferHolder CreateStreamBuffer(std::uint32_t size, std::uint32_t rate,
                                            std::uint32_t channels) = 0;
    virtual SoundUpdateSignal& GetUpdateSignal() = 0;
    // The monotonic clock fades run on.
    virtual SoundTime Now() = 0;
};

// A device without a back end; Init gives it one.
std::shared_ptr<ISound> CreateSound();

} // namespace VL4
