#include "platform/sound/MusicReader.h"

#include <algorithm>
#include <cstring>

namespace VL4 {

void MusicReader::Reset() {
    looped_ = false;
    hasLoopRegion_ = false;
    loopStartFrame_ = 0;
    loopEndFrame_ = 0;
}

void MusicReader::SetLoopRegion(std::int64_t startFrame, std::int64_t endFrame) {
    hasLoopRegion_ = true;
    loopStartFrame_ = startFrame;
    loopEndFrame_ = endFrame;
}

std::uint32_t MusicReader::Read(Ogg& decoder, std::uint8_t* destination, std::uint32_t count) {
    return looped_ ? ReadLooped(decoder, destination, count) : decoder.Read(destination, count);
}

// At the loop end it goes on from the loop start, and at the end of the data (music without a
// region, or a region reaching past the end) from the start of the file. Not a sample past the
// loop end is kept.
std::uint32_t MusicReader::ReadLooped(Ogg& decoder, std::uint8_t* destination,
                                      std::uint32_t count) {
    const std::int64_t frameBytes = 2 * static_cast<std::int64_t>(decoder.GetChannels());
    std::uint32_t done = 0;
    bool restarted = false;
    while (done < count) {
        std::uint32_t want = std::min<std::uint32_t>(4096, count - done);
        if (hasLoopRegion_) {
            const std::int64_t at = decoder.PcmTell();
            if (at >= loopEndFrame_) {
                if (restarted || !decoder.PcmSeek(loopStartFrame_)) break;
                restarted = true;
                continue;
            }
            want = static_cast<std::uint32_t>(
                std::min<std::int64_t>(want, (loopEndFrame_ - at) * frameBytes));
        }
        const std::int32_t got = decoder.ReadChunk(destination + done, want);
        if (got > 0) {
            done += static_cast<std::uint32_t>(got);
            restarted = false;
            continue;
        }
        // The end of the data, or a stream that yields nothing even right after a restart.
        if (restarted || !decoder.PcmSeek(0)) break;
        restarted = true;
    }
    if (done < count) std::memset(destination + done, 0, count - done);
    return count;
}

} // namespace VL4
