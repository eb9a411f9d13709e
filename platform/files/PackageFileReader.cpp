#include "platform/files/PackageFileReader.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageSet.h"
#include "platform/files/PathHash.h"
#include "platform/files/SeekOrigin.h"
#include "port/os/CodePage.h"

#include <cstring>
#include <limits>
#include <optional>

namespace VL4 {

void PackageFileReader::Reset() {
    m_start = m_size = m_pathHash = m_contentHash = 0;
    m_position = 0;
    std::memset(m_keyMaterial, 0, sizeof m_keyMaterial);
    m_cipher = EntryCipher();
    m_ciphered = false;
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
        if (!entry) return false;
        // Each opened entry has its own handle on its archive, opened directly, not through
        // the hooks.
        AdoptHandle(OpenDiskFileForRead(set->GetArchiveDiskPath(entry->archive).c_str()));
        if (!hooks.IsValid(GetHandle())) return false;
        m_start = entry->offset;
        m_size = entry->size;
        m_pathHash = entry->pathHash;
        m_contentHash = entry->contentHash;
        std::memcpy(m_keyMaterial, entry->keyMaterial, sizeof m_keyMaterial);
        m_cipher = EntryCipher(m_keyMaterial);
        m_ciphered = true;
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
    if (!IsOpen()) {
        SetLastRead(0);
        return false;
    }
    std::int64_t left = std::int64_t(m_size) - m_position;
    if (left < 0) {
        SetLastRead(0);
        return false;
    }
    std::uint32_t n = count < left ? count : static_cast<std::uint32_t>(left);
    FileReader::Read(destination, n);
    std::uint32_t got = GetLastRead();
    if (m_ciphered) m_cipher.Decipher(static_cast<std::uint8_t*>(destination), got);
    m_position += static_cast<std::int32_t>(got);
    SetLastRead(got);
    return got == count;
}

std::uint32_t PackageFileReader::Seek(std::int32_t offset, int origin) {
    const std::optional<std::int64_t> target = SeekTarget(origin, offset, m_position, m_size);
    if (!target) return 0xFFFFFFFFu;
    const std::int64_t p = *target;
    // Never before the entry's first byte, and never beyond what the seek hook can address.
    if (p < 0 || std::int64_t(m_start) + p > std::numeric_limits<std::int32_t>::max())
        return 0xFFFFFFFFu;
    m_position = static_cast<std::int32_t>(p);
    EmptyBuffer();
    auto& hooks = FileIOHooks::Current();
    const std::uint32_t up = static_cast<std::uint32_t>(p);
    if (m_ciphered) {
        // The keystream at p follows from the four stored bytes before it.
        std::uint32_t back = up < 4 ? up : 4;
        hooks.Seek(GetHandle(), static_cast<std::int32_t>(m_start + up - back), kSeekBegin);
        std::uint8_t stored[4] = {0, 0, 0, 0};
        FileReader::Read(stored, back);
        m_cipher.Restart(up, stored, GetLastRead());
        SetLastRead(0);
    } else {
        hooks.Seek(GetHandle(), static_cast<std::int32_t>(m_start + up), kSeekBegin);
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
    if (std::int64_t(m_position) + count <= m_size && TakeBuffered(out, count)) {
        if (m_ciphered) m_cipher.DecipherBytewise(out, count);
        m_position += static_cast<std::int32_t>(count);
        return true;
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
