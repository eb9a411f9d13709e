#pragma once

#include <cstddef>
#include <string>

namespace VL4 {

// The step at which a replacement failed.
enum class ReplaceFailure {
    None,
    // Refused before anything was written: outside the game folder, a part of the program, a
    // file that opening for writing would refuse, a name the folder cannot take, or no
    // temporary file could be made.
    NotOpened,
    // The new copy could not be written whole, flushed to disk or put in place (a full disk).
    NotWritten,
};

// Writes the bytes as the whole new content of path: to a new file beside it, flushed to disk,
// then renamed over it, so that the earlier copy stays whole until the new one is (a failed
// save, a process killed part-way or a power cut never leaves a half-written file where a good
// one was). path is a data path (CP932, '\' or '/'), mapped to the disk here. Only inside the
// game folder (IsInsideGameFolder), over a regular file or none; a file that opening for writing
// would refuse (a read-only one, to whoever may not override that) is refused too and kept. The
// file's folder is found once, beneath the game folder (GameFolderPlace), and every later step
// works in that folder, whatever is renamed meanwhile. The file that replaces one carries what
// it carried: its permissions, its access control list and its other extended attributes where
// the process may set them, and its owner and group where the process may give them to them;
// where the list cannot be carried, no one gets more access than before. A link to a file of the
// game folder stays a link: the file it leads to is replaced. The temporary files that earlier
// saves of the same file left when they were cut short are removed: only those, by the mark a
// save gives its temporary files (or, unmarked, an empty one made before this process started
// that no one holds), never a file of any other making, whatever its name, and never the target
// itself. A path that does not convert to a disk name is refused. False (and the file untouched)
// on any failure, with the failed step in *failure.
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         ReplaceFailure* failure = nullptr);

} // namespace VL4
