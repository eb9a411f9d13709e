#pragma once
// How tools, and the tests that use their writers, write a file: as the game saves one (a
// temporary file beside it, written whole, flushed, renamed into place), so that a failure leaves
// the earlier file whole, and says why.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Tools {

// Marks the file at `path` (a disk path, as a tool's argument gives it) as the tool's own input:
// from then on WriteBytes refuses every file that reaches it, by any name or link (the path spelt
// otherwise, a hard link, a symbolic link, another case where its folder ignores case), so that
// the input stays as it was. Each tool calls it with its input before it writes anything.
void KeepInput(const std::string& path);

// Writes bytes as the whole new content of the file at `path` (a disk path, as a tool's argument
// gives it). False when it cannot be written, with the system's reason in *why (or that it is the
// tool's own input, see KeepInput); the earlier file is then as it was, and nothing is left
// beside it. `mode`: the most access the file gets.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string* why = nullptr, mode_t mode = 0777);

// WriteBytes, making first the folders of `path` that are not there; where the file cannot be
// written, the folders made for it go again (those alone, and only while they are empty), so that
// a failure leaves the disk as it was. *why then names a folder that could not be made, and why.
bool WriteBytesMakingFolders(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             std::string* why = nullptr);

// A write past the file-size limit (RLIMIT_FSIZE) fails from now on, as on a full disk, instead
// of ending the process: each tool calls it first, so that it can say which file it could not
// write.
void FailWritesPastTheFileSizeLimit();

} // namespace Tools
