#pragma once

// The sound back end behind VL4::Sound.

#include "platform/sound/ComResourceRefDevice.h"

#include <cstdint>
#include <string>

namespace VL4 {

class PackageSet;

class IDSound8 {
public:
    virtual ~IDSound8() = default;
    virtual bool Create(void* window, std::uint32_t flags) = 0;
    virtual void Release() = 0;
    virtual BufferHolder LoadBuffer(const std::string& name, const PackageSet* packages) = 0;
    // 16-bit PCM of `channels` at `rate`.
    virtual BufferHolder CreateBuffer(std::uint32_t size, std::uint32_t rate,
                                      std::uint32_t channels) = 0;
};

} // namespace VL4
