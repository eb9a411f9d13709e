#include "tools/lib/PackageWriter.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/ContentHash.h"
#include "platform/files/DiskPath.h"
#include "platform/files/EntryCipher.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/FolderNameCase.h"
#include "platform/files/PathHash.h"
#include "platform/files/ReplaceFileContents.h"
#include "port/os/CodePage.h"
#include "port/os/ThreadStart.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/SystemRandom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace Tools {
namespace {

std::uint32_t HashString(const std::string& s) {
    return VL4::HashPath(s.data(), static_cast<std::uint32_t>(s.size()));
}

// The whole of a file; false, with errno, where it cannot be read (EFBIG where it is larger than
// an archive takes).
bool ReadDiskFile(const std::string& diskPath, std::vector<std::uint8_t>& out) {
    const int fd = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0;
    if (read && info.st_size > INT32_MAX) {
        errno = EFBIG;
        read = false;
    }
    if (read) out.resize(static_cast<std::size_t>(info.st_size));
    for (std::size_t done = 0; read && done < out.size();) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A file that shrank while it was read: what it held when it was looked at is gone.
            if (n == 0) errno = EIO;
            read = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

// What a pack makes of a folder's entry that is no regular file: why it leaves it out.
std::string NotPacked(const struct stat& entry) {
    if (S_ISFIFO(entry.st_mode)) return "a pipe";
    if (S_ISSOCK(entry.st_mode)) return "a socket";
    if (S_ISCHR(entry.st_mode) || S_ISBLK(entry.st_mode)) return "a device";
    if (S_ISDIR(entry.st_mode)) return "a folder";
    return "not a regular file";
}

// The archive a pack writes, as the files of its folder are told from it: by the file's identity
// where the archive is there, else by the name as its folder compares names; and the copies of
// it that writing it leaves beside it, by their names in its folder.
class ArchiveBeingWritten {
public:
    explicit ArchiveBeingWritten(const std::string& path) {
        if (path.empty()) return;
        const std::filesystem::path archive(path);
        m_name = archive.filename().string();
        m_folded = VL4::CaseFolded(m_name);
        m_identity = VL4::FileIdentity(path);
        const std::string folder = archive.parent_path().string();
        m_folderIdentity = VL4::FileIdentity(folder.empty() ? "." : folder);
        m_there = ::stat(path.c_str(), &m_info) == 0;
    }

    // Why the file at `path` (led to by links, where it is one: `info`) is left out; empty where
    // it is packed.
    std::string Excludes(const std::filesystem::path& path, const struct stat& info) const {
        if (m_identity.empty()) return {};
        if (m_there && info.st_dev == m_info.st_dev && info.st_ino == m_info.st_ino)
            return "the archive being written";
        const std::string name = path.filename().string();
        // Names alone where identities do not tell: only a name of the archive's, in any case,
        // or of its copies, can be one of them, so only those are looked at closely.
        const std::string folded = VL4::CaseFolded(name);
        if (folded == m_folded && VL4::FileIdentity(path.string()) == m_identity)
            return "the archive being written";
        if (VL4::IsReplacementCopyName(folded, m_folded) &&
            VL4::FileIdentity(path.parent_path().string()) == m_folderIdentity &&
            (VL4::IsReplacementCopyName(name, m_name) ||
             VL4::FolderNameCase(path.parent_path().string()) != VL4::NameCase::Kept))
            return "a temporary copy of the archive, by its name";
        return {};
    }

private:
    std::string m_name, m_folded, m_identity, m_folderIdentity;
    struct stat m_info {};
    bool m_there = false;
};

} // namespace

bool PackageWriter::Add(File file, std::string* error) {
    std::string& path = file.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.size() >= VL4::MaxPathLength) {
        SetError(error, "path length out of range: " + path);
        return false;
    }
    if (path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos) {
        SetError(error, "not a relative file path: " + path);
        return false;
    }
    std::uint32_t hash = HashString(path);
    if (hash == 0) {
        SetError(error, "path hashes to 0: " + path);
        return false;
    }
    auto it = m_files.find(hash);
    if (it != m_files.end() && it->second.path != path) {
        SetError(error, "paths share a hash: " + it->second.path + " and " + path);
        return false;
    }
    m_files[hash] = std::move(file);
    return true;
}

bool PackageWriter::AddFile(const std::string& path, std::vector<std::uint8_t> data,
                            std::string* error) {
    if (data.size() > INT32_MAX) {
        SetError(error, "file too large: " + path);
        return false;
    }
    return Add(File{path, std::move(data), {}}, error);
}

bool PackageWriter::AddDiskFile(const std::string& path, const std::string& diskPath,
                                std::string* error) {
    return Add(File{path, {}, diskPath}, error);
}

bool PackageWriter::AddFolder(const std::string& diskFolder, std::string* error,
                              const std::string& archivePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root(diskFolder);
    if (!fs::is_directory(root, ec)) {
        SetError(error, "not a folder: " + diskFolder);
        return false;
    }
    const ArchiveBeingWritten archive(archivePath);
    const std::size_t leftBefore = m_leftOut.size();
    std::vector<fs::path> files;
    // A folder is walked into; a link to one is not followed (it could lead round).
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        struct stat own {};
        struct stat led {};
        std::string why;
        if (::lstat(path.c_str(), &own) != 0 || S_ISDIR(own.st_mode)) continue;
        if (S_ISLNK(own.st_mode)) {
            if (::stat(path.c_str(), &led) != 0)
                why = "a link that leads to no file";
            else if (S_ISDIR(led.st_mode))
                why = "a link to a folder, which a pack does not follow";
            else if (!S_ISREG(led.st_mode))
                why = "a link to " + NotPacked(led);
        } else {
            led = own;
            if (!S_ISREG(own.st_mode)) why = NotPacked(own);
        }
        if (why.empty()) why = archive.Excludes(it->path(), led);
        if (why.empty())
            files.push_back(it->path());
        else
            m_leftOut.push_back(path + ": " + why);
    }
    if (ec) {
        SetError(error, "cannot walk " + diskFolder + ": " + ec.message());
        return false;
    }
    std::sort(files.begin(), files.end());
    std::sort(m_leftOut.begin() + std::ptrdiff_t(leftBefore), m_leftOut.end());
    for (const fs::path& file : files) {
        std::string relative = file.lexically_relative(root).generic_string();
        std::string packaged;
        // Packaged paths are CP932, as the program's data paths are.
        if (!port::os::Utf8ToCp932(relative, &packaged, port::os::BadText::Fail) ||
            VL4::ToDiskPath(packaged).Bytes() != relative) {
            SetError(error, "name cannot be written in CP932: " + relative);
            return false;
        }
        if (!AddDiskFile(packaged, file.string(), error)) return false;
    }
    return true;
}

bool PackageWriter::Write(const std::string& archivePath, const PackageKeyPair& key,
                          std::string* error) const {
    const std::uint32_t b = key.GetBlockSize();
    const std::uint32_t half = b / 2;

    // Directory listings: every folder that holds a file somewhere below it has a record;
    // the names are the files directly inside it.
    std::map<std::uint32_t, std::set<std::string>> listings;
    std::map<std::uint32_t, std::string> directoryNames;
    if (m_listDirectories) {
        for (const auto& [hash, file] : m_files) {
            const std::string& path = file.path;
            std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) continue;
            std::string leaf = path.substr(slash + 1);
            bool first = true;
            for (std::size_t cut = slash; cut != std::string::npos && cut > 0;
                 cut = path.rfind('/', cut - 1)) {
                std::string dir = path.substr(0, cut);
                std::uint32_t h =
                    VL4::HashDirectoryPath(dir.data(), static_cast<std::uint32_t>(dir.size()));
                auto [named, fresh] = directoryNames.emplace(h, dir);
                if (!fresh) {
                    char a[VL4::MaxPathLength + 1], c[VL4::MaxPathLength + 1];
                    std::uint32_t na = VL4::NormalizePath(
                        a, named->second.data(), static_cast<std::uint32_t>(named->second.size()));
                    std::uint32_t nc =
                        VL4::NormalizePath(c, dir.data(), static_cast<std::uint32_t>(dir.size()));
                    if (na != nc || std::memcmp(a, c, na) != 0) {
                        SetError(error, "folders share a hash: " + named->second + " and " + dir);
                        return false;
                    }
                }
                auto& names = listings[h];
                if (first) names.insert(leaf);
                first = false;
            }
        }
    }

    // The name table: names dealt out in ascending order of directory hash.
    std::string names;
    for (const auto& [h, list] : listings)
        for (const std::string& name : list) {
            names += name;
            names += '\0';
        }
    // The reader wants at least one byte out of the name table.
    if (!listings.empty() && names.empty()) names.push_back('\0');
    std::vector<std::uint8_t> packed;
    if (!listings.empty()) {
        uLongf packedSize = compressBound(static_cast<uLong>(names.size()));
        packed.resize(packedSize);
        if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(names.data()),
                      static_cast<uLong>(names.size()), Z_BEST_COMPRESSION) != Z_OK) {
            SetError(error, "cannot compress the name table");
            return false;
        }
        packed.resize(packedSize);
    }
    const std::uint64_t nameBlocks = (packed.size() + half - 1) / half;

    std::uint64_t blockCount = 2 + 3ull * m_files.size();
    if (!listings.empty()) blockCount += 1 + listings.size() + nameBlocks;
    const std::uint64_t indexEnd = 5 + blockCount * b;

    // The archive's path as the file system holds it: a tool's argument, never data. The new
    // archive takes the earlier one's place only once it is whole.
    VL4::FileReplacement out;
    if (!out.Begin(archivePath)) {
        SetError(error, "cannot write " + archivePath + ": " + out.Why());
        return false;
    }
    // Entry data first, after room for the index, so large inputs are never all in memory.
    std::vector<std::uint8_t> zero(static_cast<std::size_t>(indexEnd), 0);
    std::memcpy(zero.data(), "VLPK", 4);
    if (!out.Write(zero.data(), zero.size())) {
        SetError(error, "cannot write " + archivePath + ": " + out.Why());
        return false;
    }

    struct Record {
        std::uint32_t key, size, offset, contentHash;
        std::uint8_t keyMaterial[VL4::EntryCipher::KeySize];
    };
    std::vector<Record> records;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> loaded;
    for (const auto& [hash, file] : m_files) {
        const std::vector<std::uint8_t>* bytes = &file.data;
        if (!file.diskPath.empty()) {
            if (!ReadDiskFile(file.diskPath, loaded)) {
                SetError(error, "cannot read " + file.diskPath + ": " + std::strerror(errno));
                return false;
            }
            bytes = &loaded;
        }
        if (indexEnd + offset + bytes->size() > INT32_MAX) {
            SetError(error, "the archive would pass 2 GiB");
            return false;
        }
        Record r{};
        r.key = 0u - hash;
        r.size = static_cast<std::uint32_t>(bytes->size());
        r.offset = static_cast<std::uint32_t>(offset);
        r.contentHash = VL4::ContentHash(bytes->data(), bytes->size());
        if (!SystemRandom(r.keyMaterial, sizeof r.keyMaterial)) {
            SetError(error, "no system randomness");
            return false;
        }
        std::vector<std::uint8_t> stored(*bytes);
        VL4::EntryCipher cipher(r.keyMaterial);
        cipher.Encipher(stored.data(), stored.size());
        if (!out.Write(stored.data(), stored.size())) {
            SetError(error, "cannot write " + archivePath + ": " + out.Why());
            return false;
        }
        offset += stored.size();
        records.push_back(r);
    }

    // Payloads first; the private-key operations are slow with long keys, so they run on
    // every core.
    std::vector<std::vector<std::uint8_t>> payloads;
    payloads.reserve(static_cast<std::size_t>(blockCount));
    auto seal = [&](const std::vector<std::uint8_t>& payload) { payloads.push_back(payload); };
    std::vector<std::uint8_t> payload;
    VL4::AppendU32LE(payload, static_cast<std::uint32_t>(listings.size()));
    seal(payload);
    if (!listings.empty()) {
        for (const auto& [h, list] : listings) {
            payload.clear();
            VL4::AppendU32LE(payload, h);
            VL4::AppendU32LE(payload, static_cast<std::uint32_t>(list.size()));
            seal(payload);
        }
        payload.clear();
        VL4::AppendU32LE(payload, static_cast<std::uint32_t>(packed.size()));
        VL4::AppendU32LE(payload, static_cast<std::uint32_t>(names.size()));
        VL4::AppendU32LE(payload, static_cast<std::uint32_t>(nameBlocks));
        seal(payload);
        for (std::uint64_t i = 0; i < nameBlocks; ++i) {
            payload.assign(half, 0);
            std::size_t from = static_cast<std::size_t>(i * half);
            std::size_t n = std::min<std::size_t>(half, packed.size() - from);
            std::memcpy(payload.data(), packed.data() + from, n);
            seal(payload);
        }
    }
    payload.clear();
    VL4::AppendU32LE(payload, static_cast<std::uint32_t>(records.size()));
    seal(payload);
    for (const Record& r : records) {
        payload.clear();
        VL4::AppendU32LE(payload, r.key);
        VL4::AppendU32LE(payload, r.size);
        VL4::AppendU32LE(payload, r.offset);
        seal(payload);
        payload.clear();
        VL4::AppendU32LE(payload, r.key);
        VL4::AppendU32LE(payload, r.contentHash);
        seal(payload);
        payload.clear();
        VL4::AppendU32LE(payload, r.key);
        payload.insert(payload.end(), r.keyMaterial, r.keyMaterial + sizeof r.keyMaterial);
        seal(payload);
    }
    std::vector<std::uint8_t> index(static_cast<std::size_t>(blockCount * b));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> sealed{payloads.size() == blockCount};
    auto worker = [&] {
        for (std::size_t i = next++; i < payloads.size(); i = next++) {
            std::vector<std::uint8_t> block = key.Seal(payloads[i].data(), payloads[i].size());
            if (block.size() != b) {
                sealed = false;
                return;
            }
            std::memcpy(index.data() + i * b, block.data(), b);
        }
    };
    {
        // Small indexes are not worth a thread.
        const std::size_t wanted = 1 + payloads.size() / 64;
        const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
            wanted, std::clamp(std::thread::hardware_concurrency(), 1u, 16u)));
        // Threads the machine refuses are not needed: this thread seals what they would have.
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads && t < payloads.size(); ++t) {
            std::thread sealer = port::os::StartThread(nullptr, worker);
            if (!sealer.joinable()) break;
            pool.push_back(std::move(sealer));
        }
        worker();
        for (std::thread& t : pool)
            t.join();
    }
    if (!sealed) {
        SetError(error, "cannot seal the index");
        return false;
    }
    if (!out.WriteAt(5, index.data(), index.size()) || !out.Commit()) {
        SetError(error, "cannot write " + archivePath + ": " + out.Why());
        return false;
    }
    return true;
}

} // namespace Tools
