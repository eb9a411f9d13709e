#include "platform/sound/SoundStream.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace VL4 {

MemorySoundStream::MemorySoundStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // Positions are 32-bit like the package stream's; anything longer is cut off.
    if (bytes_.size() > std::numeric_limits<std::int32_t>::max())
        bytes_.resize(std::numeric_limits<std::int32_t>::max());
}

bool MemorySoundStream::Read(void* destination, std::uint32_t count) {
    if (count > Remaining()) return false;
    if (count) std::memcpy(destination, bytes_.data() + position_, count);
    position_ += count;
    return true;
}

bool MemorySoundStream::ReadUInt32(std::uint32_t* value) {
    std::uint8_t b[4];
    if (!Read(b, 4)) return false;
    *value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

std::int32_t MemorySoundStream::Seek(std::int32_t offset, int origin) {
    std::int64_t base;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = position_;
        break;
    case 2:
        base = GetSize();
        break;
    default:
        return -1;
    }
    const std::int64_t target = base + offset;
    if (target < 0 || target > GetSize()) return -1;
    position_ = static_cast<std::uint32_t>(target);
    return static_cast<std::int32_t>(position_);
}

namespace {

std::unique_ptr<SoundStream> OpenPlainFile(const std::string& name) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (bytes.size() + n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            std::fclose(f);
            return nullptr;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return nullptr;
    return std::make_unique<MemorySoundStream>(std::move(bytes));
}

} // namespace

std::unique_ptr<SoundStream> OpenSoundStream(const std::string& name, const PackageSet* packages) {
    if (packages) return nullptr;
    return OpenPlainFile(name);
}

} // namespace VL4
