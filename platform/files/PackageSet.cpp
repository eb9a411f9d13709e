#include "platform/files/PackageSet.h"

#include "platform/files/CompressBuffer.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PathHash.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace VL4 {

std::atomic<PackageSet*> PackageSet::s_current{nullptr};

namespace {

std::uint32_t Word(const std::vector<std::uint8_t>& payload, std::size_t index) {
    const std::uint8_t* p = payload.data() + 4 * index;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Reads index blocks one after another, never past the blocks the file can hold.
class BlockReader {
public:
    BlockReader(FileReader& file, const PackageKey& key, std::uint64_t blocksInFile)
        : m_file(file), m_key(key), m_block(key.GetBlockSize()), m_total(blocksInFile) {}

    // Reads the next block; its payload must carry at least minPayload bytes.
    bool Next(std::vector<std::uint8_t>& payload, std::size_t minPayload) {
        if (m_read >= m_total) return false;
        if (!m_file.Read(m_block.data(), static_cast<std::uint32_t>(m_block.size()))) return false;
        ++m_read;
        return m_key.OpenBlock(m_block.data(), payload) && payload.size() >= minPayload;
    }
    std::uint64_t Read() const { return m_read; }
    std::uint64_t Left() const { return m_total - m_read; }

private:
    FileReader& m_file;
    const PackageKey& m_key;
    std::vector<std::uint8_t> m_block;
    std::uint64_t m_total;
    std::uint64_t m_read = 0;
};

// The folder part of a path as passed, with its separator ("" for a bare file name).
std::string FolderOf(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The directory listings of one archive take at most this much: a million names of 32 bytes,
// far past any game's folders. A name table that claims more is damaged.
constexpr std::uint32_t kMaxNameTableBytes = 32u << 20;

} // namespace

PackageSet::PackageSet() = default;

PackageSet::~PackageSet() {
    PackageSet* self = this;
    s_current.compare_exchange_strong(self, nullptr);
    for (std::FILE* f : m_archiveFiles)
        if (f) std::fclose(f);
}

void PackageSet::SetCurrent() {
    s_current.store(this);
}
PackageSet* PackageSet::GetCurrent() {
    return s_current.load();
}
void PackageSet::ClearCurrent() {
    s_current.store(nullptr);
}

bool PackageSet::Mount(const std::string& archivePath, const PackageKey* key) {
    if (!key) return false;
    FileReader file;
    if (!file.Open(archivePath)) return false;
    const std::uint64_t fileSize = file.GetSize();
    const std::uint32_t b = key->GetBlockSize();

    char magic[5];
    if (!file.Read(magic, 5) || std::memcmp(magic, "VLPK", 4) != 0) return false;
    BlockReader blocks(file, *key, (fileSize - 5) / b);
    std::vector<std::uint8_t> payload;

    if (!blocks.Next(payload, 4)) return false;
    const std::uint32_t dirCount = Word(payload, 0);
    // Every directory record, the name-table header and the file-count block are blocks the
    // file must hold.
    if (dirCount > 0 && std::uint64_t(dirCount) + 2 > blocks.Left()) return false;

    std::map<std::uint32_t, std::vector<std::string>> newDirectories;
    std::map<std::uint32_t, std::uint32_t> nameCounts;
    if (dirCount > 0) {
        std::uint64_t totalNames = 0;
        for (std::uint32_t i = 0; i < dirCount; ++i) {
            if (!blocks.Next(payload, 8)) return false;
            std::uint32_t hash = Word(payload, 0), count = Word(payload, 1);
            if (!nameCounts.emplace(hash, count).second) return false;
            totalNames += count;
        }
        if (!blocks.Next(payload, 12)) return false;
        const std::uint32_t packedSize = Word(payload, 0);
        const std::uint32_t namesSize = Word(payload, 1);
        const std::uint32_t nameBlocks = Word(payload, 2);
        const std::uint32_t half = b / 2;
        // The name blocks and the file-count block must fit; the packed bytes must fit in the
        // name blocks; zlib can only expand so far; every name takes a byte.
        if (std::uint64_t(nameBlocks) + 1 > blocks.Left()) return false;
        if (packedSize == 0 || packedSize > std::uint64_t(nameBlocks) * half) return false;
        if (namesSize == 0 || namesSize > kMaxNameTableBytes ||
            namesSize > std::uint64_t(packedSize) * kMaxInflateRatio + 64)
            return false;
        if (totalNames > namesSize) return false;

        std::vector<std::uint8_t> packed;
        packed.reserve(std::size_t(nameBlocks) * half);
        for (std::uint32_t i = 0; i < nameBlocks; ++i) {
            if (!blocks.Next(payload, half)) return false;
            packed.insert(packed.end(), payload.begin(), payload.begin() + half);
        }
        packed.resize(packedSize);
        // The stream may end, or stop short of the size given; at least one byte must come, and
        // every name listed must have its byte among those that came.
        std::vector<std::uint8_t> names;
        if (!UncompressGrowing(packed.data(), packedSize, namesSize, names, InflateEnd::Lenient) ||
            names.empty() || totalNames > names.size())
            return false;
        const std::size_t produced = names.size();

        // Names are dealt out in ascending order of directory hash.
        std::size_t at = 0;
        for (auto& [hash, count] : nameCounts) {
            std::vector<std::string>& list = newDirectories[hash];
            list.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                const char* begin = reinterpret_cast<const char*>(names.data()) + at;
                const void* end = std::memchr(begin, '\0', produced - at);
                if (!end) return false;
                std::size_t len = static_cast<const char*>(end) - begin;
                list.emplace_back(begin, len);
                at += len + 1;
            }
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }

    if (!blocks.Next(payload, 4)) return false;
    const std::uint32_t fileCount = Word(payload, 0);
    if (fileCount == 0 || std::uint64_t(fileCount) * 3 > blocks.Left()) return false;
    const std::uint64_t indexEnd = 5 + std::uint64_t(b) * (blocks.Read() + 3ull * fileCount);
    const std::uint32_t archive = static_cast<std::uint32_t>(m_archivePaths.size());

    std::vector<PackageIndexEntry> entries;
    entries.reserve(fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        PackageIndexEntry e{};
        // Each of a record's three blocks repeats the key, so blocks cannot be mixed between
        // records.
        if (!blocks.Next(payload, 12)) return false;
        e.key = Word(payload, 0);
        e.size = Word(payload, 1);
        std::uint32_t offset = Word(payload, 2);
        if (!blocks.Next(payload, 8) || Word(payload, 0) != e.key) return false;
        e.contentHash = Word(payload, 1);
        if (!blocks.Next(payload, 4 + EntryCipher::KeySize) || Word(payload, 0) != e.key)
            return false;
        std::memcpy(e.keyMaterial, payload.data() + 4, EntryCipher::KeySize);
        const std::uint64_t begin = indexEnd + offset;
        if (begin + e.size > fileSize || begin + e.size > std::uint64_t(INT32_MAX)) return false;
        e.offset = static_cast<std::uint32_t>(begin);
        e.pathHash = e.key;
        e.archive = archive;
        entries.push_back(e);
    }

    // Resolve where readers will find the archive, whatever the working folder becomes later.
    std::string diskPath = ToDiskPath(archivePath);
    char* resolved = ::realpath(diskPath.c_str(), nullptr);
    if (!resolved) return false;
    std::string absolute(resolved);
    std::free(resolved);
    std::FILE* stream = std::fopen(absolute.c_str(), "rb");
    if (!stream) return false;

    // Nothing above touched the set: a failed mount leaves it exactly as it was.
    for (const PackageIndexEntry& e : entries)
        m_index[e.key] = e;
    for (auto& [hash, list] : newDirectories) {
        auto& known = m_directories[hash];
        std::vector<std::string> merged;
        merged.reserve(known.size() + list.size());
        std::set_union(known.begin(), known.end(), list.begin(), list.end(),
                       std::back_inserter(merged));
        known.swap(merged);
    }
    m_archivePaths.push_back(archivePath);
    m_archiveDiskPaths.push_back(absolute);
    m_archiveFiles.push_back(stream);
    std::string folder = FolderOf(archivePath);
    m_relativePrefixLength = static_cast<std::uint32_t>(folder.size());
    m_absoluteFolder = FromDiskPath(FolderOf(absolute));
    m_absolutePrefixLength = static_cast<std::uint32_t>(m_absoluteFolder.size());
    return true;
}

std::uint32_t PackageSet::PrefixToDrop(const char* path, std::uint32_t n, bool* absolute) const {
    *absolute = false;
    const bool isAbsolute = (n > 0 && IsSeparator(path[0])) || (n > 1 && path[1] == ':');
    if (isAbsolute) {
        *absolute = true;
        // Only a path inside the last archive's folder loses that folder.
        if (n > m_absolutePrefixLength && m_absolutePrefixLength > 0) {
            for (std::uint32_t i = 0; i < m_absolutePrefixLength; ++i) {
                char a = path[i], f = m_absoluteFolder[i];
                if (a != f && !(IsSeparator(a) && IsSeparator(f))) return 0;
            }
            return m_absolutePrefixLength;
        }
        return 0;
    }
    if (n > 1 && path[0] == '.' && IsSeparator(path[1])) {
        std::uint64_t drop = 2ull + m_relativePrefixLength;
        return drop > n ? n : static_cast<std::uint32_t>(drop);
    }
    return 0;
}

std::uint32_t PackageSet::HashPath(const char* path) const {
    if (!path) return 0;
    std::size_t len = std::strlen(path);
    if (len == 0 || len > UINT32_MAX) return 0;
    std::uint32_t n = static_cast<std::uint32_t>(len);
    bool absolute;
    std::uint32_t drop = PrefixToDrop(path, n, &absolute);
    return VL4::HashPath(path + drop, n - drop);
}

std::uint32_t PackageSet::HashDirectoryPath(const char* path) const {
    if (!path) return 0;
    std::size_t len = std::strlen(path);
    if (len == 0 || len > UINT32_MAX) return 0;
    std::uint32_t n = static_cast<std::uint32_t>(len);
    bool absolute;
    std::uint32_t drop = PrefixToDrop(path, n, &absolute);
    return VL4::HashDirectoryPath(path + drop, n - drop);
}

const PackageIndexEntry* PackageSet::FindEntry(const char* path) const {
    std::uint32_t hash = HashPath(path);
    // Empty and over-long paths hash to 0 and are never found.
    if (hash == 0) return nullptr;
    auto it = m_index.find(0u - hash);
    return it == m_index.end() ? nullptr : &it->second;
}

const std::vector<std::string>* PackageSet::FindDirectory(const char* path) const {
    std::uint32_t hash = HashDirectoryPath(path);
    if (hash == 0) return nullptr;
    auto it = m_directories.find(hash);
    return it == m_directories.end() ? nullptr : &it->second;
}

bool PackageSet::HasDirectory(const char* path) const {
    return FindDirectory(path) != nullptr;
}

void PackageSet::AddResourceDirectory(const char* path) {
    if (!path) return;
    std::size_t len = std::strlen(path);
    if (len >= MaxPathLength) return;
    std::uint32_t n = static_cast<std::uint32_t>(len);
    std::uint32_t h = VL4::HashPath(path, n);
    for (auto& [hash, length] : m_resourceDirectories)
        if (hash == h) return;
    m_resourceDirectories.emplace_back(h, n);
}

bool PackageSet::IsInResourceDirectory(const char* path, std::uint32_t length) const {
    if (!path || length == 0) return false;
    bool absolute;
    std::uint32_t drop = PrefixToDrop(path, length, &absolute);
    if (absolute && drop == 0) return false;
    const char* rest = path + drop;
    std::uint32_t left = length - drop;
    for (auto& [hash, m] : m_resourceDirectories)
        if (m <= left && VL4::HashPath(rest, m) == hash) return true;
    return false;
}

} // namespace VL4
