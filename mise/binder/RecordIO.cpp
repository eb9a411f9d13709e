/*
 * Moves fixed-width values, strings and counts between memory and a stream, checking lengths
 * against the bytes left before reading. The free functions ask the stream through RemainingBytes
 * each time, while RecordSource keeps a running count and asks again only after a refused
 * operation. When the remainder is unknown no bound applies, and the stream's own answer decides.
 */
#include "mise/binder/RecordIO.h"

#include "mise/io/IFileIO.h"
#include "mise/io/file_handle.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/SeekOrigin.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace Mise {

// Integers are copied as raw memory with no byte swapping, so the host's order has to be the
// stored order.
static_assert(std::endian::native == std::endian::little, "records are little-endian");

namespace {
constexpr std::uint32_t SeekFailed = 0xFFFFFFFFu;

// A negative size or position means unknown, which lifts the bound in the callers. A position past
// the end counts as 0 left: size 10 at 12 gives 0, not a wrapped huge number.
std::optional<std::uint64_t> Left(std::int64_t size, std::int64_t at) {
    if (size < 0 || at < 0) return std::nullopt;
    return size > at ? std::uint64_t(size - at) : 0;
}
} // namespace

std::optional<std::uint64_t> RemainingBytes(IFileIO* io) {
    if (!io) return std::nullopt;
    // The library's own streams tell their position through the object behind them; asking
    // the stream itself means a seek, which makes a package reader drop and refill its buffer.
    void* native = nullptr;
    if (io->QueryInterface(typeid(VL4::PackageFileReader), &native) && native) {
        auto* reader = static_cast<VL4::PackageFileReader*>(native);
        return Left(std::int64_t(reader->GetSize()), std::int64_t(reader->Tell()));
    }
    // Cleared so that the next test sees only what the second query stores.
    native = nullptr;
    if (io->QueryInterface(typeid(file_handle), &native) && native) {
        auto* handle = static_cast<file_handle*>(native);
        return Left(handle->Size(), handle->Tell());
    }
    std::int64_t size = io->GetSize();
    if (size < 0) return std::nullopt;
    // A seek by zero reports the position. Read as unsigned, a position of 2 GiB or more stays
    // positive instead of looking like an error; only 0xFFFFFFFF means failure.
    auto at = std::uint32_t(io->Seek(0, VL4::kSeekCurrent));
    if (at == SeekFailed) return std::nullopt;
    return Left(size, at);
}

bool ReadExact(IFileIO* io, void* buffer, std::uint32_t n) {
    if (!io) return false;
    if (n == 0) return true;
    if (auto left = RemainingBytes(io); left && *left < n) return false;
    return io->Read(buffer, n);
}

bool WriteExact(IFileIO* io, const void* buffer, std::uint32_t n) {
    if (!io) return false;
    if (n == 0) return true;
    return io->Write(buffer, n);
}

bool ReadU8(IFileIO* io, std::uint8_t& value) {
    std::uint8_t v = 0;
    if (!ReadExact(io, &v, 1)) return false;
    value = v;
    return true;
}

bool ReadU32(IFileIO* io, std::uint32_t& value) {
    std::uint32_t v = 0;
    // The local keeps the caller's value unchanged when the read fails.
    if (!ReadExact(io, &v, 4)) return false;
    value = v;
    return true;
}

bool ReadI32(IFileIO* io, std::int32_t& value) {
    std::uint32_t v = 0;
    if (!ReadU32(io, v)) return false;
    value = std::int32_t(v);
    return true;
}

bool WriteU8(IFileIO* io, std::uint8_t value) {
    return WriteExact(io, &value, 1);
}

bool WriteU32(IFileIO* io, std::uint32_t value) {
    return WriteExact(io, &value, 4);
}

bool WriteI32(IFileIO* io, std::int32_t value) {
    return WriteU32(io, std::uint32_t(value));
}

bool SkipBytes(IFileIO* io, std::uint64_t n) {
    if (!io) return false;
    if (n == 0) return true;
    if (auto left = RemainingBytes(io); left && *left < n) {
        SkipToEnd(io);
        return false;
    }
    // The streams take a signed 32-bit distance.
    while (n > 0) {
        // A skip of 3000000000 bytes takes two steps, 2147483647 and then 852516353.
        auto step = std::uint32_t(std::min<std::uint64_t>(n, INT_MAX));
        int at = io->Seek(int(step), VL4::kSeekCurrent);
        // Each step moves forward by at least one byte, so a resulting position of 0 can only mean
        // failure.
        if (at == 0 || std::uint32_t(at) == SeekFailed) return false;
        n -= step;
    }
    return true;
}

void SkipToEnd(IFileIO* io) {
    if (io) io->Seek(0, VL4::kSeekEnd);
}

bool ReadCount(IFileIO* io, std::uint32_t& count, std::uint32_t minItemBytes) {
    std::uint32_t n = 0;
    if (!ReadU32(io, n)) return false;
    // The product is taken in 64 bits: 0x40000000 items of 4 bytes would wrap to 0 in 32 bits and
    // pass. On failure count is unchanged, but its four bytes are already consumed.
    if (auto left = RemainingBytes(io); left && std::uint64_t(n) * minItemBytes > *left)
        return false;
    count = n;
    return true;
}

bool ReadStoredString(IFileIO* io, std::string& out) {
    std::uint32_t n = 0;
    return ReadU32(io, n) && ReadStoredBytes(io, n, out);
}

bool ReadStoredBytes(IFileIO* io, std::uint32_t n, std::string& out) {
    if (!io) return false;
    if (auto left = RemainingBytes(io); left && *left < n) {
        SkipToEnd(io);
        return false;
    }
    // A stream that cannot tell its size may still lie about the length: the text grows only
    // as its bytes arrive.
    return io->ReadText(n, out, IFileIO::EmptyText::Succeed);
}

bool WriteStoredString(IFileIO* io, const std::string& text) {
    // The length field has 32 bits, so longer text is refused before anything is written.
    if (text.size() > UINT32_MAX) return false;
    auto n = std::uint32_t(text.size());
    return WriteU32(io, n) && WriteExact(io, text.data(), n);
}

// Callers have already checked n against m_left, so the subtraction cannot wrap. An unknown count
// stays unknown after a success.
bool RecordSource::Settle(bool ok, std::uint64_t n) {
    if (!ok)
        m_left = RemainingBytes(m_io);
    else if (m_left)
        *m_left -= n;
    return ok;
}

bool RecordSource::Read(void* buffer, std::uint32_t n) {
    if (!m_io) return false;
    if (n == 0) return true;
    // Refused before the stream moves, so m_left still holds and a smaller read can follow.
    if (m_left && *m_left < n) return false;
    return Settle(m_io->Read(buffer, n), n);
}

bool RecordSource::ReadU8(std::uint8_t& value) {
    std::uint8_t v = 0;
    if (!Read(&v, 1)) return false;
    value = v;
    return true;
}

bool RecordSource::ReadU32(std::uint32_t& value) {
    std::uint32_t v = 0;
    if (!Read(&v, 4)) return false;
    value = v;
    return true;
}

bool RecordSource::ReadI32(std::int32_t& value) {
    std::uint32_t v = 0;
    if (!ReadU32(v)) return false;
    value = std::int32_t(v);
    return true;
}

bool RecordSource::Skip(std::uint64_t n) {
    if (!m_io) return false;
    if (n == 0) return true;
    if (m_left && *m_left < n) {
        SkipToEnd(m_io);
        // Matches the seek to the end, so later reads of one byte or more fail here without asking
        // the stream.
        m_left = 0;
        return false;
    }
    return Settle(SkipBytes(m_io, n), n);
}

bool RecordSource::ReadString(std::string& out) {
    std::uint32_t n = 0;
    if (!ReadU32(n)) return false;
    if (!m_io) return false;
    if (m_left && *m_left < n) {
        SkipToEnd(m_io);
        m_left = 0;
        return false;
    }
    // The count drops by the whole stored length, even when the text ends earlier at a zero byte.
    return Settle(m_io->ReadText(n, out, IFileIO::EmptyText::Succeed), n);
}

} // namespace Mise
