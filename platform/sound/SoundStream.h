#pragma once

// The byte stream sound files are read from: a packaged entry, a plain file or memory. Header
// words go through ReadUInt32 because a package stream deciphers them apart from the bytes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class PackageSet;

class SoundStream {
public:
    virtual ~SoundStream() = default;
    // True only when every byte came.
    virtual bool Read(void* destination, std::uint32_t count) = 0;
    virtual bool ReadUInt32(std::uint32_t* value) = 0;
    // `origin` is a SeekOrigin; the new position, -1 on a bad origin or position.
    virtual std::int32_t Seek(std::int32_t offset, int origin) = 0;
    virtual std::uint32_t Tell() const = 0;
    virtual std::uint32_t GetSize() const = 0;

    std::uint32_t Remaining() const { return GetSize() - Tell(); }

    // For a stream handed to a decoder as it plays: checks every byte not yet read before any
    // is used, as the stream's source can (a packaged entry against its signed index, said once
    // where it does not match). True when nothing is wrong with them.
    virtual bool CheckWhole() { return true; }
};

class MemorySoundStream : public SoundStream {
public:
    explicit MemorySoundStream(std::vector<std::uint8_t> bytes);
    bool Read(void* destination, std::uint32_t count) override;
    bool ReadUInt32(std::uint32_t* value) override;
    std::int32_t Seek(std::int32_t offset, int origin) override;
    std::uint32_t Tell() const override { return position_; }
    std::uint32_t GetSize() const override { return static_cast<std::uint32_t>(bytes_.size()); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint32_t position_ = 0;
};

// Opens `name` in `packages` (no disk fallback), or as a plain file when `packages` is null;
// null when it does not open.
std::unique_ptr<SoundStream> OpenSoundStream(const std::string& name, const PackageSet* packages);

} // namespace VL4
