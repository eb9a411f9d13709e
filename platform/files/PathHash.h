#pragma once

#include <cstdint>

namespace VL4 {

// Paths of this many bytes or more hash to 0 and are never found.
constexpr std::uint32_t MaxPathLength = 260;
constexpr std::uint32_t PathHashBasis = 0x811C9DC5u;

// Either separator of a packaged or game path.
inline bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// Lower case, '/' to '\', a doubled separator to one '\'; Shift-JIS pairs and other high bytes
// unchanged. destination needs room for length bytes. Returns the normalised length.
std::uint32_t NormalizePath(char* destination, const char* path, std::uint32_t length);

// The name of every packaged file: FNV-1a over the normalised path with bytes taken as signed.
// "?" followed by eight letters g..v names a hash directly (and seeds the rest, if any).
std::uint32_t HashPath(const char* path, std::uint32_t length, std::uint32_t state = PathHashBasis);
// HashPath of a plain file's path, with a leading "./" or ".\" dropped.
std::uint32_t HashFilePath(const char* path);
// FNV-1a with unsigned bytes over the normalised path with a trailing '\'.
std::uint32_t HashDirectoryPath(const char* path, std::uint32_t length);

} // namespace VL4
