#include "platform/files/PackageFileReader.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageSet.h"
#include "platform/files/PathHash.h"
#include "platform/files/SeekOrigin.h"
#include "port/os/CodePage.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace VL4 {

namespace {

// Blocks kept for the next long run of reads: a page of fresh memory costs a fault at its
// first touch, dearer here than copying the page. Never freed, so readers destroyed during
// static destruction can still give theirs back.
struct AheadBlockPool {
    static constexpr std::size_t Keep = 4;
    std::mutex mutex;
    std::vector<std::uint8_t*> blocks;
};

AheadBlockPool& BlockPool() {
    static AheadBlockPool* pool = new AheadBlockPool;
    return *pool;
}

} // namespace

void PackageFileReader::BlockFree::operator()(std::uint8_t* block) const {
    if (pooled) {
        AheadBlockPool& pool = BlockPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.blocks.size() < AheadBlockPool::Keep) {
            pool.blocks.push_back(block);
            return;
        }
    }
    delete[] block;
}

PackageFileReader::Block PackageFileReader::NewBlock(std::uint32_t size) {
    if (size != AheadSize) return Block(new std::uint8_t[size], BlockFree{false});
    AheadBlockPool& pool = BlockPool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.blocks.empty()) {
            std::uint8_t* block = pool.blocks.back();
            pool.blocks.pop_back();
            return Block(block, BlockFree{true});
        }
    }
    return Block(new std::uint8_t[AheadSize], BlockFree{true});
}

PackageFileReader::PackageFileReader(PackageFileReader&& other) noexcept
    : FileReader(std::move(other)) {
    TakeStateOf(other);
}

PackageFileReader& PackageFileReader::operator=(PackageFileReader&& other) noexcept {
    if (this != &other) {
        FileReader::operator=(std::move(other));
        TakeStateOf(other);
    }
    return *this;
}

void PackageFileReader::TakeStateOf(PackageFileReader& other) {
    m_start = other.m_start;
    m_size = other.m_size;
    m_pathHash = other.m_pathHash;
    m_contentHash = other.m_contentHash;
    m_position = other.m_position;
    std::memcpy(m_keyMaterial, other.m_keyMaterial, sizeof m_keyMaterial);
    m_cipher = other.m_cipher;
    m_ciphered = other.m_ciphered;
    m_handleAt = other.m_handleAt;
    m_ahead = std::move(other.m_ahead);
    m_aheadCapacity = other.m_aheadCapacity;
    m_aheadWant = other.m_aheadWant;
    m_aheadStart = other.m_aheadStart;
    m_aheadFill = other.m_aheadFill;
    m_aheadCursor = other.m_aheadCursor;
    m_aheadCipher = other.m_aheadCipher;
    m_hashedTo = other.m_hashedTo;
    m_hash = other.m_hash;
    m_refused = other.m_refused;
    m_name = std::move(other.m_name);
    m_archiveName = std::move(other.m_archiveName);
    other.Reset();
}

void PackageFileReader::Reset() {
    m_start = m_size = m_pathHash = m_contentHash = 0;
    m_position = 0;
    std::memset(m_keyMaterial, 0, sizeof m_keyMaterial);
    m_cipher = EntryCipher();
    m_ciphered = false;
    m_handleAt = 0;
    m_ahead.reset();
    m_aheadCapacity = m_aheadStart = m_aheadFill = m_aheadCursor = 0;
    m_aheadWant = FirstAheadSize;
    m_aheadCipher = EntryCipher();
    m_hashedTo = 0;
    m_hash = ContentHashBasis;
    m_refused = false;
    m_name.clear();
    m_archiveName.clear();
}

bool PackageFileReader::Open(const std::string& path) {
    return Open(path.c_str());
}

bool PackageFileReader::Open(const char* path) {
    return OpenWithSet(path, PackageSet::GetCurrent());
}

bool PackageFileReader::OpenWithSet(const char* path, const PackageSet* set) {
    Close();
    if (!path) return false;
    auto& hooks = FileIOHooks::Current();
    if (set) {
        const PackageIndexEntry* entry = set->FindEntry(path);
        if (!entry) {
            errno = ENOENT; // for a caller that says why
            return false;
        }
        // Each opened entry has its own handle on its archive, opened directly, not through
        // the hooks.
        AdoptHandle(OpenDiskFileForRead(set->GetArchiveDiskPath(entry->archive)));
        if (!hooks.IsValid(GetHandle())) return false;
        m_start = entry->offset;
        m_size = entry->size;
        m_pathHash = entry->pathHash;
        m_contentHash = entry->contentHash;
        std::memcpy(m_keyMaterial, entry->keyMaterial, sizeof m_keyMaterial);
        m_cipher = EntryCipher(m_keyMaterial);
        m_ciphered = true;
        m_handleAt = 0;
        m_name = path;
        m_archiveName = set->GetArchivePath(entry->archive);
    } else {
        if (!FileReader::Open(path)) return false;
        m_start = 0;
        m_size = FileReader::GetSize();
        m_pathHash = HashFilePath(path);
    }
    m_position = 0;
    EmptyBuffer();
    hooks.Seek(GetHandle(), static_cast<std::int32_t>(m_start), kSeekBegin);
    return true;
}

void PackageFileReader::Close() {
    FileReader::Close();
    Reset();
}

bool PackageFileReader::Read(void* destination, std::uint32_t count) {
    if (!IsOpen() || m_refused) {
        SetLastRead(0);
        return false;
    }
    std::int64_t left = std::int64_t(m_size) - m_position;
    if (left < 0) {
        SetLastRead(0);
        return false;
    }
    std::uint32_t n = count < left ? count : static_cast<std::uint32_t>(left);
    std::uint32_t got;
    if (m_ciphered) {
        const std::uint32_t pos = static_cast<std::uint32_t>(m_position);
        auto* out = static_cast<std::uint8_t*>(destination);
        // No byte is handed out before every byte ahead of it was hashed; an entry that fits in
        // one read-ahead block is checked whole before its first byte, for a loader may well
        // stop after a header (and another read of it costs little).
        const std::uint32_t hashTo = m_size <= FirstAheadSize ? m_size : pos;
        if (n && hashTo > m_hashedTo && !HashUpTo(hashTo)) {
            SetLastRead(0);
            return false;
        }
        got = ReadPackaged(out, n);
        if (!Hashed(out, pos, got)) {
            // Not even the bytes of the read that found the mismatch are left to be used.
            std::memset(out, 0, got);
            SetLastRead(0);
            return false;
        }
    } else {
        FileReader::Read(destination, n);
        got = GetLastRead();
    }
    m_position += static_cast<std::int32_t>(got);
    SetLastRead(got);
    return got == count;
}

void PackageFileReader::PlaceHandle(std::uint32_t pos) {
    if (m_handleAt == pos) return;
    // The keystream at pos follows from the four stored bytes before it.
    auto& hooks = FileIOHooks::Current();
    const std::uint32_t back = pos < 4 ? pos : 4;
    hooks.Seek(GetHandle(), static_cast<std::int32_t>(m_start + pos - back), kSeekBegin);
    std::uint8_t stored[4] = {0, 0, 0, 0};
    std::uint32_t got = 0;
    if (back) hooks.Read(GetHandle(), stored, back, &got);
    m_cipher.Restart(pos, stored, got < back ? got : back);
    m_handleAt = pos;
    // A run of reads from elsewhere starts small: a seek often wants a few bytes only.
    m_aheadWant = FirstAheadSize;
}

bool PackageFileReader::FillAhead(std::uint32_t pos) {
    PlaceHandle(pos);
    // Never past the entry's end: the rest of the archive is other entries.
    const std::uint32_t left = m_size - pos;
    const std::uint32_t want = left < m_aheadWant ? left : m_aheadWant;
    if (m_aheadCapacity < want) {
        // Short entries get a block of their own size; longer runs a whole pooled block.
        m_aheadCapacity = want <= FirstAheadSize ? want : AheadSize;
        m_ahead = NewBlock(m_aheadCapacity);
    }
    if (m_aheadWant < AheadSize) m_aheadWant *= 2;
    std::uint32_t got = 0;
    if (want) FileIOHooks::Current().Read(GetHandle(), m_ahead.get(), want, &got);
    if (got > want) got = want;
    m_aheadStart = pos;
    m_aheadFill = got;
    m_aheadCursor = 0;
    m_aheadCipher = m_cipher;
    m_handleAt = std::int64_t(pos) + got;
    return got != 0;
}

std::uint32_t PackageFileReader::ReadPackaged(std::uint8_t* out, std::uint32_t count) {
    const std::uint32_t pos = static_cast<std::uint32_t>(m_position);
    std::uint32_t done = 0;
    while (done < count) {
        if (m_aheadCursor == m_aheadFill) {
            const std::uint32_t want = count - done;
            if (want >= AheadSize || pos + count == m_size) {
                // Nothing held, and a block or more or the whole rest of the entry wanted:
                // straight to the destination.
                PlaceHandle(pos + done);
                std::uint32_t got = 0;
                FileIOHooks::Current().Read(GetHandle(), out + done, want, &got);
                if (got > want) got = want;
                m_cipher.Decipher(out + done, got);
                m_handleAt += got;
                m_aheadFill = m_aheadCursor = 0;
                return done + got;
            }
            if (!FillAhead(pos + done)) break;
        }
        const std::uint32_t held = m_aheadFill - m_aheadCursor;
        const std::uint32_t take = count - done < held ? count - done : held;
        m_cipher.DecipherTo(m_ahead.get() + m_aheadCursor, out + done, take);
        m_aheadCursor += take;
        done += take;
    }
    return done;
}

bool PackageFileReader::Hashed(const std::uint8_t* plain, std::uint32_t pos, std::uint32_t n) {
    const std::uint64_t end = std::uint64_t(pos) + n;
    if (end <= m_hashedTo || pos > m_hashedTo) return true;
    const std::uint32_t seen = m_hashedTo - pos;
    m_hash = ContinueContentHash(m_hash, plain + seen, n - seen);
    m_hashedTo = static_cast<std::uint32_t>(end);
    if (m_hashedTo < m_size || m_hash == m_contentHash) return true;
    m_refused = true;
    m_aheadFill = m_aheadCursor = 0;
    ReportChangedContent(m_name, m_archiveName);
    return false;
}

bool PackageFileReader::HashUpTo(std::uint32_t to) {
    if (to > m_size) to = m_size;
    if (to <= m_hashedTo) return true;
    // Its own cipher and block: the reader's read-ahead and cipher stay as they are, and the
    // handle is placed again at the next read.
    auto& hooks = FileIOHooks::Current();
    const std::uint32_t from = m_hashedTo;
    const std::uint32_t back = from < 4 ? from : 4;
    m_handleAt = -1;
    hooks.Seek(GetHandle(), static_cast<std::int32_t>(m_start + from - back), kSeekBegin);
    std::uint8_t stored[4] = {0, 0, 0, 0};
    std::uint32_t got = 0;
    if (back) hooks.Read(GetHandle(), stored, back, &got);
    if (got < back) return false;
    EntryCipher cipher(m_keyMaterial);
    cipher.Restart(from, stored, back);
    const std::uint32_t blockSize = to - from < AheadSize ? to - from : AheadSize;
    Block block = NewBlock(blockSize);
    for (std::uint32_t at = from; at < to; at += got) {
        const std::uint32_t want = to - at < blockSize ? to - at : blockSize;
        got = 0;
        hooks.Read(GetHandle(), block.get(), want, &got);
        if (got > want) got = want;
        if (got == 0) return false;
        cipher.Decipher(block.get(), got);
        if (!Hashed(block.get(), at, got)) return false;
    }
    return true;
}

bool PackageFileReader::CheckWhole() {
    if (!IsOpen() || m_refused) return false;
    return !m_ciphered || HashUpTo(m_size);
}

std::uint32_t PackageFileReader::Seek(std::int32_t offset, int origin) {
    const std::optional<std::int64_t> target = SeekTarget(origin, offset, m_position, m_size);
    if (!target) return 0xFFFFFFFFu;
    const std::int64_t p = *target;
    // Never before the entry's first byte, and never beyond what the seek hook can address.
    if (p < 0 || std::int64_t(m_start) + p > std::numeric_limits<std::int32_t>::max())
        return 0xFFFFFFFFu;
    m_position = static_cast<std::int32_t>(p);
    const std::uint32_t up = static_cast<std::uint32_t>(p);
    if (m_ciphered) {
        // Inside the read-ahead block the bytes are at hand; elsewhere the archive is reached
        // at the next read, where the handle is placed.
        if (m_aheadFill && up >= m_aheadStart && up - m_aheadStart <= m_aheadFill) {
            m_aheadCursor = up - m_aheadStart;
            m_cipher = m_aheadCipher;
            m_cipher.Advance(m_ahead.get(), m_aheadCursor);
        } else {
            m_aheadStart = up;
            m_aheadFill = m_aheadCursor = 0;
            m_handleAt = -1;
        }
    } else {
        EmptyBuffer();
        FileIOHooks::Current().Seek(GetHandle(), static_cast<std::int32_t>(m_start + up),
                                    kSeekBegin);
    }
    return m_start + up;
}

std::uint32_t PackageFileReader::GetSize() {
    return m_size;
}

std::uint32_t PackageFileReader::Tell() {
    return static_cast<std::uint32_t>(m_position);
}

std::uint32_t PackageFileReader::GetHash() {
    if (m_contentHash != 0) return m_contentHash;
    return FileReader::GetHash();
}

std::uint32_t PackageFileReader::GetPathHash() {
    return m_pathHash;
}

bool PackageFileReader::ReadSmall(std::uint8_t* out, std::uint32_t count) {
    if (std::int64_t(m_position) + count <= m_size) {
        // Never the read that reaches the entry's end: that one gives the verdict, in Read.
        if (m_ciphered && m_aheadFill - m_aheadCursor >= count &&
            std::int64_t(m_position) + count < m_size &&
            static_cast<std::uint32_t>(m_position) <= m_hashedTo) {
            m_cipher.DecipherTo(m_ahead.get() + m_aheadCursor, out, count);
            Hashed(out, static_cast<std::uint32_t>(m_position), count);
            m_aheadCursor += count;
            m_position += static_cast<std::int32_t>(count);
            SetLastRead(count);
            return true;
        }
        if (!m_ciphered && TakeBuffered(out, count)) {
            m_position += static_cast<std::int32_t>(count);
            return true;
        }
    }
    return Read(out, count);
}

bool PackageFileReader::ReadByte(char* out) {
    std::uint8_t c;
    if (!ReadSmall(&c, 1)) return false;
    *out = static_cast<char>(c);
    return true;
}

bool PackageFileReader::ReadUInt16(std::uint16_t* out) {
    std::uint8_t b[2];
    if (!ReadSmall(b, 2)) return false;
    *out = LoadU16LE(b);
    return true;
}

bool PackageFileReader::ReadUInt32(std::uint32_t* out) {
    std::uint8_t b[4];
    if (!ReadSmall(b, 4)) return false;
    *out = LoadU32LE(b);
    return true;
}

bool PackageFileReader::ReadString(std::string& out) {
    std::uint32_t length;
    if (!ReadUInt32(&length)) return false;
    std::int64_t left = std::int64_t(m_size) - m_position;
    if (std::int64_t(length) > left) {
        // A damaged length must not make us allocate what the file cannot hold.
        out.clear();
        SetLastRead(0);
        return false;
    }
    out.resize(length);
    return Read(out.data(), length);
}

std::string PackageFileReader::ReadLine(std::string_view delimiters) {
    std::string line;
    char c;
    while (ReadByte(&c)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (port::os::IsLeadByte(u, port::os::LeadBytes::Through0xFF)) {
            line += c;
            char trail;
            if (!ReadByte(&trail)) break;
            line += trail;
            continue;
        }
        if (!line.empty() && u < 0x80 && delimiters.find(c) != std::string_view::npos) break;
        line += c;
    }
    return line;
}

} // namespace VL4
