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
    // Adds every regular file below a disk folder, named by its path relative to the folder, but
    // the archive `archivePath` (the one being written, wherever it lies inside the folder, by any
    // name the folder takes for it) and the copies beside it that writing it makes. What it leaves
    // out is listed in LeftOut(): those and what no pack takes (a link that leads to no file, a
    // link to a folder, a pipe, a socket, a device).
    bool AddFolder(const std::string& diskFolder, std::string* error = nullptr,
                   const std::string& archivePath = {});
    // What AddFolder left out of its folders, each as its disk path, ": " and why.
    const std::vector<std::string>& LeftOut() const { return m_leftOut; }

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
    std::vector<std::string> m_leftOut;
    bool m_listDirectories = true;
};

} // namespace Tools
