#pragma once
// The two kinds of path, kept apart by type. A data path is text in the game's code page (CP932,
// '\' or '/' between folders), as data, scripts and the program itself name files; it is a plain
// string. A disk path is bytes exactly as the file system holds them: the game folder (in any
// language, or no text at all), what the system hands back (/proc, realpath, readdir), a tool's
// command-line argument. A data path becomes a disk path once, here; a disk path is never
// converted as if it were data, so a folder named in any language reaches every file.

#include <string>
#include <string_view>
#include <utility>

namespace VL4 {

class DiskPath {
public:
    DiskPath() = default;
    // Bytes the file system gave, or a name meant for it as it stands.
    explicit DiskPath(std::string bytes) : m_bytes(std::move(bytes)) {}

    const std::string& Bytes() const { return m_bytes; }
    const char* c_str() const { return m_bytes.c_str(); }
    bool empty() const { return m_bytes.empty(); }
    bool operator==(const DiskPath&) const = default;

private:
    std::string m_bytes;
};

// Maps a data path (CP932 bytes, '\' or '/' separators) to the form the local file system
// expects: UTF-8 with '/' separators. A path that does not convert (a byte the code page lacks,
// or a lead byte of one of its empty rows) maps to the empty path, which names no file: its
// bytes are never taken as they stand, where the second byte of a character could read as a
// separator.
DiskPath ToDiskPath(std::string_view dataPath);

// The reverse, for names and paths read from the file system, to hand to scripts: UTF-8 to
// CP932. One that does not convert is returned unchanged; scripts still reach the files inside
// it through the relative names they give.
std::string FromDiskPath(const DiskPath& path);

// The real location of a disk path, every link resolved; empty when it does not exist.
std::string RealPath(const std::string& diskPath);

// Whether `path` is `folder` or lies below it (both absolute locations, as RealPath gives them),
// with what follows the folder in *relative ("" for the folder itself) when asked.
bool IsWithinFolder(const std::string& path, const std::string& folder,
                    std::string* relative = nullptr);

} // namespace VL4
