#pragma once

// The back end over the port's DirectSound-shaped device.

#include "platform/sound/IDSound8.h"
#include "platform/sound/SoundStream.h"
#include "port/sound/SoundDevice.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace VL4 {

class Ogg;

class DSound8 : public IDSound8 {
public:
    using DeviceFactory =
        std::function<port::sound::HRESULT(std::shared_ptr<port::sound::SoundDevice>*)>;

    // The default opens the system's playback device.
    explicit DSound8(DeviceFactory factory = port::sound::DirectSoundCreate8);
    ~DSound8() override;

    bool Create(void* window, std::uint32_t flags) override;
    void Release() override;
    // Wave data when the file is a packed or RIFF wave, otherwise Ogg Vorbis decoded whole.
    BufferHolder LoadBuffer(const std::string& name, const PackageSet* packages) override;
    BufferHolder CreateBuffer(std::uint32_t size, std::uint32_t rate,
                              std::uint32_t channels) override;

    // `shortfall` (may be null) is given what of a chained Ogg plays where not all of it can.
    BufferHolder LoadBuffer(std::unique_ptr<SoundStream> stream, std::string* shortfall = nullptr);

    // Why an Ogg that opened makes no sound here, as a failure line says it: longer than a
    // static buffer may hold; empty when it makes one.
    static std::string OggSoundRefusal(Ogg& ogg);

private:
    std::shared_ptr<port::sound::SoundDevice> Device();
    BufferHolder MakeBuffer(const port::sound::WAVEFORMATEX& format, std::uint32_t bytes);

    DeviceFactory factory_;
    std::mutex mutex_;
    std::shared_ptr<port::sound::SoundDevice> device_;
};

} // namespace VL4
