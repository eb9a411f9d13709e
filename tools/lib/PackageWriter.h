#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tools {

class PackageKeyPair;

// Builds package archives: the protected index, the directory name tables and the enciphered
// entries.
class PackageWriter {
public:
    // path is the packaged path (CP932, '/' or '\'). A later file with the same path replaces
    // an earlier one; a different path with the same hash is an error.
    bool AddFile(const std::string& path, std::vector<std::uint8_t> data,
                 std::string* error = nullptr);
    // Adds a file whose bytes are read from disk when the archive is written.
    bool AddDiskFile(const std::string& path, const std::string& diskPath,
                     std::string* error = nullptr);
    // Adds every regular file below a disk folder, named by its path relative to the folder.
    bool AddFolder(const std::string& diskFolder, std::string* error = nullptr);

    // Without listings the archive has no directory records (D = 0).
    void SetListDirectories(bool list) { m_listDirectories = list; }

    std::size_t GetFileCount() const { return m_files.size(); }

    // archivePath as the file system holds it, as a tool's command line gives it: never
    // converted.
    bool Write(const std::string& archivePath, const PackageKeyPair& key,
               std::string* error = nullptr) const;

private:
    struct File {
        std::string path;
        std::vector<std::uint8_t> data;
        std::string diskPath; // when not empty, the bytes come from this file
    };
    bool Add(File file, std::string* error);

    std::map<std::uint32_t, File> m_files; // by path hash
    bool m_listDirectories = true;
};

} // namespace Tools
