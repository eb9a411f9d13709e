#pragma once

// Ogg Vorbis decoding over the Vorbis file library, fed from a sound stream it owns. Output is
// always little-endian signed 16-bit PCM.

#include "platform/sound/SoundStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace VL4 {

class Ogg {
public:
    Ogg();
    ~Ogg();
    Ogg(const Ogg&) = delete;
    Ogg& operator=(const Ogg&) = delete;

    bool Open(const std::string& name, const PackageSet* packages);
    bool Open(std::unique_ptr<SoundStream> stream);
    void Close();
    bool IsOpen() const { return open_; }

    int GetChannels() const { return channels_; }
    std::uint32_t GetRate() const { return rate_; }

    // Decodes `count` bytes; past the end of the stream or on an error the rest is zeroed.
    // The number of bytes decoded.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // One decoder step of at most 4096 bytes: bytes decoded, 0 at the end, negative on an error.
    std::int32_t ReadChunk(void* buffer, std::uint32_t count);

    double TimeTotal();
    double TimeTell();
    bool TimeSeek(double seconds);
    std::int64_t PcmTotal();
    std::int64_t PcmTell();
    bool PcmSeek(std::int64_t frame);

private:
    struct File;
    std::unique_ptr<File> file_;
    bool open_ = false;
    int channels_ = 0;
    std::uint32_t rate_ = 0;
};

} // namespace VL4
