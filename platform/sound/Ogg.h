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

    // Opens the stream when its first Vorbis stream can be played from the start: one or two
    // channels, headers that pass the checks, no other logical stream beside it, and a first
    // page of sound.
    bool Open(const std::string& name, const PackageSet* packages);
    bool Open(std::unique_ptr<SoundStream> stream);
    void Close();
    bool IsOpen() const { return open_; }
    // After an Open that failed: what in the file cannot be played, as a failure line says it
    // ("has 6 channels: ..."); empty where the file is no Ogg at all.
    const std::string& Refusal() const { return refusal_; }
    // After an Open: where a chained file changes its rate or channels, what of it plays ("plays
    // only as far as the end of link 1 of 2: ..."); empty when every link plays.
    const std::string& Shortfall() const { return shortfall_; }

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
    std::string refusal_;
    std::string shortfall_;
    int channels_ = 0;
    std::uint32_t rate_ = 0;
};

} // namespace VL4
