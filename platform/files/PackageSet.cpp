#include "platform/files/PackageSet.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/CompressBuffer.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PathHash.h"
#include "port/os/ThreadStart.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace VL4 {

std::atomic<PackageSet*> PackageSet::s_current{nullptr};

namespace {

// The index-th little-endian word of a block's payload.
std::uint32_t Word(const std::vector<std::uint8_t>& payload, std::size_t index) {
    return LoadU32LE(payload.data() + 4 * index);
}

// Index blocks are read and opened in batches of about this many bytes, so a large index
// neither waits on one block at a time nor holds the whole index twice in memory.
constexpr std::size_t kBatchBytes = 4u << 20;

// A thread is started only for at least this many blocks: starting one costs about as much as
// opening this many blocks of the smallest key.
constexpr std::size_t kBlocksPerThread = 64;

// The threads a batch of blocks is opened on, the calling one included.
std::size_t OpeningThreads(std::size_t blocks) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(blocks / kBlocksPerThread, 1, std::min<std::size_t>(cores, 8));
}

// Opens the blocks on several threads, each with its own share; the calling thread takes the
// last share, and every share from the first whose thread the machine refused.
void OpenBlocksInParallel(const PackageKey& key, const std::uint8_t* bytes, std::size_t count,
                          PackageKey::OpenedBlock* out) {
    const std::size_t threads = OpeningThreads(count);
    const std::size_t b = key.GetBlockSize();
    std::vector<std::thread> started;
    std::size_t first = 0;
    for (std::size_t t = 0; t + 1 < threads; ++t) {
        const std::size_t share = (count - first) / (threads - t);
        std::thread opener =
            port::os::StartThreadOrSay("a package index reader", "the index is read on this thread",
                                       [&key, bytes = bytes + first * b, share, out = out + first] {
                                           key.OpenBlocks(bytes, share, out);
                                       });
        if (!opener.joinable()) break;
        started.push_back(std::move(opener));
        first += share;
    }
    key.OpenBlocks(bytes + first * b, count - first, out + first);
    for (std::thread& t : started)
        t.join();
}

// Reads index blocks in order, never past the blocks the file can hold. The blocks the reader
// is told to expect are read and opened ahead, a batch at a time.
class BlockReader {
public:
    BlockReader(FileReader& file, const PackageKey& key, std::uint64_t blocksInFile)
        : m_file(file), m_key(key), m_blockSize(key.GetBlockSize()), m_total(blocksInFile) {}

    // The next `count` blocks, at most what is left, are index blocks.
    void Expect(std::uint64_t count) {
        const std::uint64_t queued = m_opened.size() - m_taken;
        m_expected = count > queued ? std::min(count - queued, m_total - m_fetched) : 0;
    }

    // Takes the next block; its payload must carry at least minPayload bytes.
    bool Next(std::vector<std::uint8_t>& payload, std::size_t minPayload) {
        if (m_read >= m_total) return false;
        if (m_taken == m_opened.size() && !Fill()) return false;
        PackageKey::OpenedBlock& block = m_opened[m_taken++];
        ++m_read;
        if (!block.opened && m_read == 1) m_firstRefused = true;
        if (!block.opened || block.payload.size() < minPayload) return false;
        payload.swap(block.payload);
        return true;
    }
    std::uint64_t Read() const { return m_read; }
    // The key did not open the index's first block: the archive was signed with another key.
    bool FirstRefused() const { return m_firstRefused; }
    std::uint64_t Left() const { return m_total - m_read; }
    std::uint32_t BlockSize() const { return m_blockSize; }

private:
    // Reads and opens the next batch: the expected blocks, or the next one alone.
    bool Fill() {
        const std::uint64_t batchBlocks = std::max<std::size_t>(1, kBatchBytes / m_blockSize);
        const std::size_t count =
            static_cast<std::size_t>(std::clamp<std::uint64_t>(m_expected, 1, batchBlocks));
        if (count > m_total - m_fetched) return false;
        m_expected -= std::min<std::uint64_t>(m_expected, count);
        m_fetched += count;
        m_bytes.resize(count * m_blockSize);
        if (!m_file.Read(m_bytes.data(), static_cast<std::uint32_t>(m_bytes.size()))) return false;
        m_opened.resize(count);
        OpenBlocksInParallel(m_key, m_bytes.data(), count, m_opened.data());
        m_taken = 0;
        return true;
    }

    FileReader& m_file;
    const PackageKey& m_key;
    const std::uint32_t m_blockSize;
    const std::uint64_t m_total;
    std::uint64_t m_read = 0;    // blocks taken
    std::uint64_t m_fetched = 0; // blocks read from the file
    std::uint64_t m_expected = 0;
    std::vector<std::uint8_t> m_bytes;
    std::vector<PackageKey::OpenedBlock> m_opened;
    std::size_t m_taken = 0;
    bool m_firstRefused = false;
};

// The folder part of a path as passed, with its separator ("" for a bare file name).
std::string FolderOf(const std::string& path) {
    std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// The directory listings of one archive take at most this much: a million names of 32 bytes,
// far past any game's folders. A name table that claims more is damaged.
constexpr std::uint32_t kMaxNameTableBytes = 32u << 20;

// What the name table's declared size may exceed the zlib expansion bound by: archives have
// always been refused only past this allowance.
constexpr std::uint64_t kNameTableInflateSlack = 64;

// The magic and the byte after it that every archive starts with.
constexpr std::uint32_t kHeaderBytes = 5;

// The listing of each directory an archive names, by directory hash.
using Listings = std::map<std::uint32_t, std::vector<std::string>>;

// The directory records: the number of names each directory holds, by directory hash.
bool ReadNameCounts(BlockReader& blocks, std::uint32_t dirCount,
                    std::map<std::uint32_t, std::uint32_t>& nameCounts, std::uint64_t& totalNames) {
    std::vector<std::uint8_t> payload;
    totalNames = 0;
    blocks.Expect(dirCount);
    for (std::uint32_t i = 0; i < dirCount; ++i) {
        if (!blocks.Next(payload, 8)) return false;
        std::uint32_t hash = Word(payload, 0), count = Word(payload, 1);
        if (!nameCounts.emplace(hash, count).second) return false;
        totalNames += count;
    }
    return true;
}

// The name table: a header block (packed size, inflated size, blocks), then the packed names
// in the first half of each of its blocks. Every listed name needs a byte of what inflates.
bool ReadNameTable(BlockReader& blocks, std::uint64_t totalNames,
                   std::vector<std::uint8_t>& names) {
    std::vector<std::uint8_t> payload;
    if (!blocks.Next(payload, 12)) return false;
    const std::uint32_t packedSize = Word(payload, 0);
    const std::uint32_t namesSize = Word(payload, 1);
    const std::uint32_t nameBlocks = Word(payload, 2);
    const std::uint32_t half = blocks.BlockSize() / 2;
    // The name blocks and the file-count block must fit; the packed bytes must fit in the
    // name blocks; zlib can only expand so far; every name takes a byte.
    if (std::uint64_t(nameBlocks) + 1 > blocks.Left()) return false;
    if (packedSize == 0 || packedSize > std::uint64_t(nameBlocks) * half) return false;
    if (namesSize == 0 || namesSize > kMaxNameTableBytes ||
        !InflatedSizePlausible(namesSize, packedSize, kNameTableInflateSlack))
        return false;
    if (totalNames > namesSize) return false;

    std::vector<std::uint8_t> packed;
    packed.reserve(std::size_t(nameBlocks) * half);
    blocks.Expect(nameBlocks);
    for (std::uint32_t i = 0; i < nameBlocks; ++i) {
        if (!blocks.Next(payload, half)) return false;
        packed.insert(packed.end(), payload.begin(), payload.begin() + half);
    }
    packed.resize(packedSize);
    // The stream may end, or stop short of the size given; at least one byte must come, and
    // every name listed must have its byte among those that came.
    return UncompressGrowing(packed.data(), packedSize, namesSize, names, InflateEnd::Lenient) &&
           !names.empty() && totalNames <= names.size();
}

// Deals the zero-terminated names out in ascending order of directory hash; each listing ends
// sorted and without repeats.
bool DealNames(const std::vector<std::uint8_t>& names,
               const std::map<std::uint32_t, std::uint32_t>& nameCounts, Listings& listings) {
    const std::size_t produced = names.size();
    std::size_t at = 0;
    for (auto& [hash, count] : nameCounts) {
        std::vector<std::string>& list = listings[hash];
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
    return true;
}

// The directory count block and, when it names any, the directory records and the name table.
bool ReadListings(BlockReader& blocks, Listings& listings) {
    std::vector<std::uint8_t> payload;
    if (!blocks.Next(payload, 4)) return false;
    const std::uint32_t dirCount = Word(payload, 0);
    if (dirCount == 0) return true;
    // Every directory record, the name-table header and the file-count block are blocks the
    // file must hold.
    if (std::uint64_t(dirCount) + 2 > blocks.Left()) return false;
    std::map<std::uint32_t, std::uint32_t> nameCounts;
    std::uint64_t totalNames = 0;
    std::vector<std::uint8_t> names;
    return ReadNameCounts(blocks, dirCount, nameCounts, totalNames) &&
           ReadNameTable(blocks, totalNames, names) && DealNames(names, nameCounts, listings);
}

// One file record: three blocks, each repeating the key so blocks cannot be mixed between
// records. The data must lie inside the file and within what a 32-bit offset reaches.
bool ReadEntry(BlockReader& blocks, std::uint64_t indexEnd, std::uint64_t fileSize,
               PackageIndexEntry& e) {
    std::vector<std::uint8_t> payload;
    if (!blocks.Next(payload, 12)) return false;
    e.key = Word(payload, 0);
    e.size = Word(payload, 1);
    const std::uint32_t offset = Word(payload, 2);
    if (!blocks.Next(payload, 8) || Word(payload, 0) != e.key) return false;
    e.contentHash = Word(payload, 1);
    if (!blocks.Next(payload, 4 + EntryCipher::KeySize) || Word(payload, 0) != e.key) return false;
    std::memcpy(e.keyMaterial, payload.data() + 4, EntryCipher::KeySize);
    const std::uint64_t begin = indexEnd + offset;
    if (begin + e.size > fileSize || begin + e.size > std::uint64_t(INT32_MAX)) return false;
    e.offset = static_cast<std::uint32_t>(begin);
    e.pathHash = e.key;
    return true;
}

// The file count block and the file records; offsets count from the end of the index. The
// archive number is the set's to give.
bool ReadEntries(BlockReader& blocks, std::uint64_t fileSize,
                 std::vector<PackageIndexEntry>& entries) {
    std::vector<std::uint8_t> payload;
    if (!blocks.Next(payload, 4)) return false;
    const std::uint32_t fileCount = Word(payload, 0);
    if (fileCount == 0 || std::uint64_t(fileCount) * 3 > blocks.Left()) return false;
    const std::uint64_t indexEnd =
        kHeaderBytes + std::uint64_t(blocks.BlockSize()) * (blocks.Read() + 3ull * fileCount);
    entries.reserve(fileCount);
    blocks.Expect(3ull * fileCount);
    for (std::uint32_t i = 0; i < fileCount; ++i) {
        PackageIndexEntry e{};
        if (!ReadEntry(blocks, indexEnd, fileSize, e)) return false;
        entries.push_back(e);
    }
    return true;
}

// Resolves where readers will find the archive, whatever the working folder becomes later, and
// opens it there.
bool OpenForReaders(const std::string& archivePath, DiskPath& absolute, std::FILE*& stream) {
    absolute = DiskPath(RealPath(archivePath));
    if (absolute.empty()) return false;
    stream = std::fopen(absolute.c_str(), "rb");
    return stream != nullptr;
}

// Adds the listings of a newly mounted archive to those known, name by name.
void MergeListings(Listings& known, const Listings& added) {
    for (auto& [hash, list] : added) {
        auto& names = known[hash];
        std::vector<std::string> merged;
        merged.reserve(names.size() + list.size());
        std::set_union(names.begin(), names.end(), list.begin(), list.end(),
                       std::back_inserter(merged));
        names.swap(merged);
    }
}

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

// An archive's index, read and checked, not yet part of any set; its entries' archive numbers
// are given when it is added.
struct PackageSet::ReadIndex {
    Listings listings;
    std::vector<PackageIndexEntry> entries;
    DiskPath absolute;
    std::FILE* stream = nullptr;

    ReadIndex() = default;
    ReadIndex(const ReadIndex&) = delete;
    ReadIndex& operator=(const ReadIndex&) = delete;
    ~ReadIndex() {
        if (stream) std::fclose(stream);
    }
};

std::unique_ptr<PackageSet::ReadIndex>
PackageSet::ReadArchive(const std::string& archivePath, const PackageKey* key, std::string& why) {
    if (!key) {
        why = "there is no package key to open it with";
        return nullptr;
    }
    FileReader file;
    if (!file.OpenOnDisk(DiskPath(archivePath))) {
        why = OpenFailure("cannot be opened", errno);
        return nullptr;
    }
    const std::uint64_t fileSize = file.GetSize();
    char magic[kHeaderBytes];
    if (!file.Read(magic, kHeaderBytes) || std::memcmp(magic, "VLPK", 4) != 0) {
        why = "is not a package archive";
        return nullptr;
    }

    BlockReader blocks(file, *key, (fileSize - kHeaderBytes) / key->GetBlockSize());
    auto index = std::make_unique<ReadIndex>();
    if (!ReadListings(blocks, index->listings) || !ReadEntries(blocks, fileSize, index->entries)) {
        why = blocks.FirstRefused() ? "its index does not open with the package key: it was "
                                      "signed with another key"
                                    : "its index is damaged";
        return nullptr;
    }
    if (!OpenForReaders(archivePath, index->absolute, index->stream)) {
        why = OpenFailure("cannot be opened", errno);
        return nullptr;
    }
    return index;
}

void PackageSet::Add(const std::string& archivePath, ReadIndex& index) {
    const std::uint32_t archive = static_cast<std::uint32_t>(m_archivePaths.size());
    for (PackageIndexEntry& e : index.entries) {
        e.archive = archive;
        m_index[e.key] = e;
    }
    MergeListings(m_directories, index.listings);
    m_archivePaths.push_back(archivePath);
    m_archiveDiskPaths.push_back(index.absolute);
    m_archiveFiles.push_back(index.stream);
    index.stream = nullptr;
    std::string folder = FolderOf(archivePath);
    m_relativePrefixLength = static_cast<std::uint32_t>(folder.size());
    m_absoluteFolder = FromDiskPath(DiskPath(FolderOf(index.absolute.Bytes())));
    m_absolutePrefixLength = static_cast<std::uint32_t>(m_absoluteFolder.size());
}

bool PackageSet::Mount(const std::string& archivePath, const PackageKey* key) {
    // Nothing touches the set before the whole index was read: a failed mount leaves it
    // exactly as it was.
    std::string why;
    std::unique_ptr<ReadIndex> index = ReadArchive(archivePath, key, why);
    if (!index) return false;
    Add(archivePath, *index);
    return true;
}

std::vector<bool> PackageSet::MountAll(const std::vector<std::string>& archivePaths,
                                       const PackageKey* key, std::vector<std::string>* why) {
    std::vector<std::unique_ptr<ReadIndex>> indexes(archivePaths.size());
    std::vector<std::string> reasons(archivePaths.size());
    {
        // The calling thread reads the first archive; one thread each reads the others, and
        // where the machine refuses one, the calling thread reads that archive and the rest.
        auto read = [&](std::size_t i) {
            indexes[i] = ReadArchive(archivePaths[i], key, reasons[i]);
        };
        std::vector<std::thread> readers;
        std::size_t next = 1;
        for (; next < archivePaths.size(); ++next) {
            std::thread reader = port::os::StartThreadOrSay(
                "a package reader", "the packages are read on this thread", read, next);
            if (!reader.joinable()) break;
            readers.push_back(std::move(reader));
        }
        if (!archivePaths.empty()) read(0);
        for (; next < archivePaths.size(); ++next)
            read(next);
        for (std::thread& t : readers)
            t.join();
    }
    std::vector<bool> mounted(archivePaths.size(), false);
    for (std::size_t i = 0; i < archivePaths.size(); ++i) {
        if (!indexes[i]) continue;
        Add(archivePaths[i], *indexes[i]);
        mounted[i] = true;
    }
    if (why) *why = std::move(reasons);
    return mounted;
}

std::uint32_t PackageSet::PrefixToDrop(const char* path, std::uint32_t n, bool* absolute) const {
    *absolute = false;
    const bool isAbsolute = (n > 0 && IsPathSeparator(path[0])) || (n > 1 && path[1] == ':');
    if (isAbsolute) {
        *absolute = true;
        // Only a path inside the last archive's folder loses that folder.
        if (n > m_absolutePrefixLength && m_absolutePrefixLength > 0) {
            for (std::uint32_t i = 0; i < m_absolutePrefixLength; ++i) {
                char a = path[i], f = m_absoluteFolder[i];
                if (a != f && !(IsPathSeparator(a) && IsPathSeparator(f))) return 0;
            }
            return m_absolutePrefixLength;
        }
        return 0;
    }
    if (n > 1 && path[0] == '.' && IsPathSeparator(path[1])) {
        std::uint64_t drop = 2ull + m_relativePrefixLength;
        return drop > n ? n : static_cast<std::uint32_t>(drop);
    }
    return 0;
}

const char* PackageSet::PackagedPart(const char* path, std::uint32_t* length) const {
    if (!path) return nullptr;
    std::size_t len = std::strlen(path);
    if (len == 0 || len > UINT32_MAX) return nullptr;
    std::uint32_t n = static_cast<std::uint32_t>(len);
    bool absolute;
    std::uint32_t drop = PrefixToDrop(path, n, &absolute);
    *length = n - drop;
    return path + drop;
}

std::uint32_t PackageSet::HashPath(const char* path) const {
    std::uint32_t n = 0;
    const char* rest = PackagedPart(path, &n);
    return rest ? VL4::HashPath(rest, n) : 0;
}

std::uint32_t PackageSet::HashDirectoryPath(const char* path) const {
    std::uint32_t n = 0;
    const char* rest = PackagedPart(path, &n);
    return rest ? VL4::HashDirectoryPath(rest, n) : 0;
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
