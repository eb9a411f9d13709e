#pragma once

#include <string>
#include <string_view>

namespace VL4 {

// Maps a data path (CP932 bytes, '\' or '/' separators) to the form the local file system
// expects: UTF-8 with '/' separators. A path that does not convert (a byte the code page lacks,
// or a lead byte of one of its empty rows) maps to the empty string, which names no file: its
// bytes are never taken as they stand, where the second byte of a character could read as a
// separator.
std::string ToDiskPath(std::string_view path);

// The reverse, for names read from the file system: UTF-8 to CP932. Names that do not convert
// are returned unchanged.
std::string FromDiskPath(std::string_view path);

} // namespace VL4
