#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A fresh temporary folder that is the current directory, and so the game folder whose
// insides scripts and the engine's writers may change, while it lives.
class GameFolder : public TempDir {
public:
    GameFolder();
    ~GameFolder();

private:
    std::string m_previous;
};

// While it lives, this process cannot grow a file past the given size: writes fail part-way
// as they would on a full disk (the signal such a write raises is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t m_savedCurrent = 0;
    void (*m_savedHandler)(int) = nullptr;
};

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::string& path);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
// The whole file as bytes in a string; empty when it cannot be read.
std::string ReadText(const std::string& path);
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);

} // namespace TestSupport
