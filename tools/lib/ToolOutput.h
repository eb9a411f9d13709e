#pragma once
// How tools, and the tests that use their writers, write a file: as the game saves one (a
// temporary file beside it, written whole, flushed, renamed into place), so that a failure leaves
// the earlier file whole, and says why.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Tools {

// Writes bytes as the whole new content of the file at `path` (a disk path, as a tool's argument
// gives it). False when it cannot be written, with the system's reason in *why; the earlier file
// is then as it was, and nothing is left beside it. `mode`: the most access the file gets.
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
