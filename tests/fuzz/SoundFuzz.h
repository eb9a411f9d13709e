#pragma once
// A sound device on the null back end, for harnesses that load static buffers.

#include "platform/sound/DSound8.h"
#include "platform/sound/SoundStream.h"
#include "port/sound/SoundDevice.h"
#include "tests/fuzz/FuzzHarness.h"

#include <memory>

namespace KstFuzz {

inline VL4::DSound8& NullSoundDevice() {
    static auto output = port::sound::CreateNullSoundDevice(44100);
    static VL4::DSound8* device = [] {
        auto* d = new VL4::DSound8([](std::shared_ptr<port::sound::SoundDevice>* out) {
            *out = output;
            return port::sound::DS_OK;
        });
        d->Create(nullptr, 0);
        return d;
    }();
    return *device;
}

// A static buffer loaded from the bytes, as a sound effect is; let go at once.
inline void LoadStaticBuffer(const Bytes& bytes) {
    NullSoundDevice().LoadBuffer(std::make_unique<VL4::MemorySoundStream>(bytes));
}

} // namespace KstFuzz
