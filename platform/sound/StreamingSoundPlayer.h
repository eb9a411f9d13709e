#pragma once

// Music decoded while it plays: a looping ring of four blocks that a slot on the device's update
// signal keeps filled one to two blocks ahead of the write cursor (StreamingSoundPlayerCore.h).
// Looping music may carry a loop region in a companion loop file (LoopFile.h): the intro plays
// once and the region repeats.

#include "platform/sound/ComResourceRefDevice.h"
#include "platform/sound/ISound.h"
#include "platform/sound/IVolume.h"
#include "platform/sound/SoundStream.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace VL4 {

class StreamingSoundPlayer : public IVolume {
public:
    static constexpr std::uint32_t kRingBytes = 0x20000;
    static constexpr std::uint32_t kBlockBytes = 0x8000;

    StreamingSoundPlayer();
    ~StreamingSoundPlayer() override;

    // The music and its loop file from the mounted packages; music that does not open is named
    // on stderr with the reason.
    bool Open(const std::shared_ptr<ISound>& device, const std::string& name, bool loop);
    // The same over streams already opened; `loopFile` may be null.
    bool Open(const std::shared_ptr<ISound>& device, std::unique_ptr<SoundStream> music,
              std::unique_ptr<SoundStream> loopFile, bool loop);
    void Play();
    void Stop();
    // Seeks to `milliseconds`, folded into the loop region when it lies past the loop end.
    void SetPos(std::uint32_t milliseconds);
    // The position being heard, in seconds.
    float GetPos();

    float GetVolume() override;
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

    void Fade(float volume, std::uint32_t milliseconds, float curve);
    // Fades to silence, then runs `completion` (may be empty) and stops the buffer.
    void FadeOut(std::uint32_t milliseconds, std::function<void()> completion, float curve);

    BufferHolder GetHolder() const;

private:
    // Open over streams; empty when opened, else why not. `shortfall` (may be null) is given
    // what of the music plays where not all of it can.
    std::string OpenStreams(const std::shared_ptr<ISound>& device,
                            std::unique_ptr<SoundStream> music,
                            std::unique_ptr<SoundStream> loopFile, bool loop,
                            std::string* shortfall);

    struct Core;
    std::shared_ptr<Core> core_;
    std::shared_ptr<ISound> device_;
    boost::signals2::connection service_;
    boost::signals2::connection fade_;
};

} // namespace VL4
