#pragma once

#include <string>

namespace port::os {

// The running executable's absolute path (from /proc/self/exe); empty when it cannot be read,
// with errno saying why (ENAMETOOLONG: the path is longer than the system hands back).
std::string ExecutablePath();

// The folder that holds the executable, without a trailing slash ("/" for the root);
// empty when the path cannot be read.
std::string ExecutableFolder();

// True when PATH lies on a CD or DVD file system (ISO 9660 or UDF). A path whose file system
// cannot be read answers false.
bool IsOnCdRom(const std::string& path);

// The same test on a file-system type as statfs reports it.
bool IsCdRomFileSystem(long fsType);

} // namespace port::os
