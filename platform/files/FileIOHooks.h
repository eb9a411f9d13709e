#pragma once

#include "platform/files/DiskPath.h"

#include <cstdint>
#include <functional>

namespace VL4 {

// An operating-system file handle as the hooks see it; -1 is the invalid handle.
using FileHandle = std::intptr_t;

// The operating-system work behind every file read. All readers go through the process-wide
// set returned by Current(), so tests can replace a hook and observe or fake the file system.
// Paths handed to Open are data paths: CP932 bytes with '\' or '/' separators.
struct FileIOHooks {
    std::function<FileHandle()> InvalidHandle;
    std::function<bool(FileHandle)> IsValid;
    std::function<FileHandle(const char* path)> Open;
    std::function<void(FileHandle)> Close;
    // Reads up to count bytes; *bytesRead receives how many arrived (0 at the end of the file).
    std::function<bool(FileHandle, void* destination, std::uint32_t count,
                       std::uint32_t* bytesRead)>
        Read;
    // origin 0 begin, 1 current, 2 end; returns the new position. Another origin returns 0 and
    // does not move; a move before the start fails and returns 0xFFFFFFFF.
    std::function<std::uint32_t(FileHandle, std::int32_t offset, int origin)> Seek;
    std::function<std::uint32_t(FileHandle)> GetSize;
    std::function<std::uint32_t(FileHandle)> Tell;

    // The hooks every reader uses.
    static FileIOHooks& Current();
    // A fresh set of the default hooks over the local file system.
    static FileIOHooks Defaults();
};

// Opens a file on the local disk for reading without going through the hooks (package archives
// are opened this way). Only a regular file opens; returns -1 for anything else, with errno
// saying why.
FileHandle OpenDiskFileForRead(const DiskPath& path);

} // namespace VL4
