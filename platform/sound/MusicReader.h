#pragma once

// What fills the streaming ring from the decoder: the plain read, which runs dry at the end of
// the music, or the looped read, which never does.

#include "platform/sound/Ogg.h"

#include <cstdint>

namespace VL4 {

class MusicReader {
public:
    // Back to the plain read, without a loop region.
    void Reset();
    void SetLooped(bool looped) { looped_ = looped; }
    // The looped read then goes from `endFrame` back to `startFrame`.
    void SetLoopRegion(std::int64_t startFrame, std::int64_t endFrame);
    bool HasLoopRegion() const { return hasLoopRegion_; }

    // Decodes into `count` bytes at `destination`; the bytes of music it got. The looped read
    // always gives `count`, silence where even a restart yields nothing.
    std::uint32_t Read(Ogg& decoder, std::uint8_t* destination, std::uint32_t count);

private:
    std::uint32_t ReadLooped(Ogg& decoder, std::uint8_t* destination, std::uint32_t count);

    bool looped_ = false;
    bool hasLoopRegion_ = false; // a loop file gave a region
    std::int64_t loopStartFrame_ = 0;
    std::int64_t loopEndFrame_ = 0;
};

} // namespace VL4
