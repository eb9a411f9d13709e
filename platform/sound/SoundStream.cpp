/*
 * Serves sound bytes from memory or through the package file reader behind one interface. Both
 * kinds turn a seek into an absolute target first and refuse it with -1 when it falls outside the
 * data; the end itself is a valid position. Seek answers with a signed 32-bit number, so neither
 * kind seeks past 2147483647.
 */
#include "platform/sound/SoundStream.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/SeekOrigin.h"

#include <cstring>
#include <limits>

namespace VL4 {

MemorySoundStream::MemorySoundStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // Positions are 32-bit like the package stream's; anything longer is cut off.
    if (bytes_.size() > std::numeric_limits<std::int32_t>::max())
        bytes_.resize(std::numeric_limits<std::int32_t>::max());
}

bool MemorySoundStream::Read(void* destination, std::uint32_t count) {
    // A read that is too long takes nothing and leaves the position alone. The position never
    // passes the size, which keeps Remaining from wrapping below zero.
    if (count > Remaining()) return false;
    // An empty vector may have a null data pointer, which memcpy must not be given even for no
    // bytes.
    if (count) std::memcpy(destination, bytes_.data() + position_, count);
    position_ += count;
    return true;
}

bool MemorySoundStream::ReadUInt32(std::uint32_t* value) {
    std::uint8_t b[4];
    if (!Read(b, 4)) return false;
    *value = LoadU32LE(b);
    return true;
}

std::int32_t MemorySoundStream::Seek(std::int32_t offset, int origin) {
    // With 100 bytes and position 40, an offset of -50 from the current position gives -10: the
    // answer is -1 and the position stays 40.
    const auto target = SeekTarget(origin, offset, position_, GetSize());
    if (!target || *target < 0 || *target > GetSize()) return -1;
    position_ = static_cast<std::uint32_t>(*target);
    return static_cast<std::int32_t>(position_);
}

namespace {

// A packaged entry or a plain file through the file layer; header words use its own word read.
class PackageSoundStream : public SoundStream {
public:
    bool Open(const std::string& name, const PackageSet* packages) {
        return reader_.OpenWithSet(name, packages);
    }
    bool Read(void* destination, std::uint32_t count) override {
        return reader_.Read(destination, count);
    }
    bool ReadUInt32(std::uint32_t* value) override { return reader_.ReadUInt32(value); }
    std::int32_t Seek(std::int32_t offset, int origin) override {
        const auto target = SeekTarget(origin, offset, reader_.Tell(), reader_.GetSize());
        if (!target || *target < 0 || *target > reader_.GetSize() ||
            *target > std::numeric_limits<std::int32_t>::max())
            return -1;
        if (reader_.Seek(static_cast<std::int32_t>(*target), kSeekBegin) == 0xFFFFFFFFu) return -1;
        return static_cast<std::int32_t>(reader_.Tell());
    }
    std::uint32_t Tell() const override { return reader_.Tell(); }
    std::uint32_t GetSize() const override { return reader_.GetSize(); }
    bool CheckWhole() override { return reader_.CheckWhole(); }

private:
    mutable PackageFileReader reader_;
};

} // namespace

std::unique_ptr<SoundStream> OpenSoundStream(const std::string& name, const PackageSet* packages) {
    auto stream = std::make_unique<PackageSoundStream>();
    // Both players read errno right after a null result to name the reason, so a step added to
    // this path must leave it alone.
    if (!stream->Open(name, packages)) return nullptr;
    return stream;
}

} // namespace VL4
