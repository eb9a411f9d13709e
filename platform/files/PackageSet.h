#pragma once

#include "platform/files/DiskPath.h"
#include "platform/files/EntryCipher.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class PackageKey;

// One packaged file in the index.
struct PackageIndexEntry {
    std::uint32_t key;         // 0 - HashPath(path): the sort key
    std::uint32_t archive;     // number of the archive holding the data
    std::uint32_t pathHash;    // the key again; what PackageFileReader::GetPathHash returns
    std::uint32_t contentHash; // FNV-1a of the plain bytes, 0 when the archive gives none
    std::uint32_t offset;      // absolute position of the data in the archive file
    std::uint32_t size;
    std::uint8_t keyMaterial[EntryCipher::KeySize];
};

// The mounted package archives: one index by hashed path, later archives overriding earlier
// ones, the directory listings, and the folders whose textures are read from disk instead.
class PackageSet {
public:
    PackageSet();
    ~PackageSet();
    PackageSet(const PackageSet&) = delete;
    PackageSet& operator=(const PackageSet&) = delete;

    // Reads the archive's index into the set. On failure the set is left exactly as it was.
    // An archive's path is a disk path, bytes as the file system holds them: the program names
    // its own archives, and a tool takes them from its command line, never from data.
    bool Mount(const std::string& archivePath, const PackageKey* key);
    bool Mount(const std::string& archivePath, const std::shared_ptr<const PackageKey>& key) {
        return Mount(archivePath, key.get());
    }
    // Mounts the archives as Mount would one after another, in the order given, reading and
    // checking their indexes at the same time; says for each whether it was mounted, and with
    // `why` why each one that was not was refused (empty for those mounted).
    std::vector<bool> MountAll(const std::vector<std::string>& archivePaths, const PackageKey* key,
                               std::vector<std::string>* why = nullptr);
    std::vector<bool> MountAll(const std::vector<std::string>& archivePaths,
                               const std::shared_ptr<const PackageKey>& key,
                               std::vector<std::string>* why = nullptr) {
        return MountAll(archivePaths, key.get(), why);
    }

    // The process-wide current set, used by PackageFileReader::Open and texture loading.
    void SetCurrent();
    static PackageSet* GetCurrent();
    static void ClearCurrent();

    const PackageIndexEntry* FindEntry(const char* path) const;
    const PackageIndexEntry* FindEntry(const std::string& path) const {
        return FindEntry(path.c_str());
    }
    // The names listed under a directory, sorted by unsigned bytes; null when unknown.
    const std::vector<std::string>* FindDirectory(const char* path) const;
    const std::vector<std::string>* FindDirectory(const std::string& path) const {
        return FindDirectory(path.c_str());
    }
    bool HasDirectory(const char* path) const;
    bool HasDirectory(const std::string& path) const { return HasDirectory(path.c_str()); }

    void AddResourceDirectory(const char* path);
    // True when the path's first characters (after the archive folder's prefix) name a
    // registered resource directory; a character prefix, not a whole folder name.
    bool IsInResourceDirectory(const char* path, std::uint32_t length) const;

    // HashPath / HashDirectoryPath with a leading "./" plus the archive folder, or an absolute
    // path inside the archive folder, reduced to the packaged path first.
    std::uint32_t HashPath(const char* path) const;
    std::uint32_t HashDirectoryPath(const char* path) const;

    std::size_t GetArchiveCount() const { return m_archivePaths.size(); }
    // The path exactly as passed to Mount.
    const std::string& GetArchivePath(std::uint32_t archive) const {
        return m_archivePaths[archive];
    }
    // Where PackageFileReader opens the archive: its absolute path, fixed at mount time.
    const DiskPath& GetArchiveDiskPath(std::uint32_t archive) const {
        return m_archiveDiskPaths[archive];
    }
    std::size_t GetEntryCount() const { return m_index.size(); }
    const std::map<std::uint32_t, PackageIndexEntry>& GetIndex() const { return m_index; }
    const std::map<std::uint32_t, std::vector<std::string>>& GetDirectories() const {
        return m_directories;
    }

private:
    struct ReadIndex;
    // Reads and checks the archive's index without touching any set; null, with the reason in
    // why, when refused.
    static std::unique_ptr<ReadIndex> ReadArchive(const std::string& archivePath,
                                                  const PackageKey* key, std::string& why);
    // Makes a read index part of the set, as its newest archive.
    void Add(const std::string& archivePath, ReadIndex& index);

    // Length of the characters to drop before hashing; sets *absolute for absolute paths.
    std::uint32_t PrefixToDrop(const char* path, std::uint32_t length, bool* absolute) const;
    // The part of path a packaged name is hashed from, and its length; null for a null, empty
    // or over-long path.
    const char* PackagedPart(const char* path, std::uint32_t* length) const;

    std::vector<std::string> m_archivePaths;
    std::vector<DiskPath> m_archiveDiskPaths;
    std::vector<std::FILE*> m_archiveFiles;
    std::uint32_t m_relativePrefixLength = 0;
    std::uint32_t m_absolutePrefixLength = 0;
    // The last archive's folder as scripts see it (CP932 where it converts, else as it stands),
    // with its trailing separator.
    std::string m_absoluteFolder;
    std::map<std::uint32_t, PackageIndexEntry> m_index;
    std::map<std::uint32_t, std::vector<std::string>> m_directories;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_resourceDirectories;

    static std::atomic<PackageSet*> s_current;
};

} // namespace VL4
