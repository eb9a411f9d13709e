#pragma once

// A sound effect: one static buffer holding the whole sound, played once.

#include "platform/sound/DSoundBuffer8.h"
#include "platform/sound/ISound.h"
#include "platform/sound/IVolume.h"

#include <atomic>
#include <memory>
#include <string>

namespace VL4 {

class SoundPlayer : public IVolume, public DSoundBuffer8 {
public:
    // With `packages` the packaged file, without it a plain file.
    bool Open(const std::shared_ptr<ISound>& device, const std::string& name,
              const PackageSet* packages);
    void Play(bool rewind);
    void Stop();
    void SetPos(std::uint32_t offset);

    float GetVolume() override;
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

private:
    void ApplyVolume();

    std::shared_ptr<ISound> device_;
    std::atomic<float> volume_{1.0f};
    std::atomic<float> parentVolume_{1.0f};
};

} // namespace VL4
