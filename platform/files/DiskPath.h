#pragma once

#include <string>
#include <string_view>

namespace VL4 {

// Maps a data path (CP932 bytes, '\' or '/' separators) to the form the local file system
// expects: UTF-8 with '/' separators. Bytes that are not valid CP932 pass through unchanged,
// so a path that already came from the file system still works.
std::string ToDiskPath(std::string_view path);

// The reverse, for names read from the file system: UTF-8 to CP932. Names that do not convert
// are returned unchanged.
std::string FromDiskPath(std::string_view path);

} // namespace VL4
