#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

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
// the process may set them, its owner where the process may give it away, and its group where
// the process may give it that group (as a member of it may); where the list cannot be carried,
// no one gets more access than before. A file that the folder will not let the process replace
// (another user's, in a sticky folder) is refused before anything is written. Where the file system
// refuses any change of permissions (it keeps none), the save goes on when the new copy gives no
// one more access than the old one did. A link to a file of the
// game folder stays a link: the file it leads to is replaced. The temporary files that earlier
// saves of the same file left when they were cut short are removed: only those, by the mark a
// save gives its temporary files (or, unmarked, an empty one made before this process started
// that no one holds), never a file of any other making, whatever its name, and never the target
// itself. A path that does not convert to a disk name is refused. False (and the file untouched)
// on any failure, with the failed step in *failure and why in *why: the game folder's rule
// ("outside the game folder"), or the system's reason ("Permission denied", "Read-only file
// system", "No space left on device").
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         ReplaceFailure* failure = nullptr, std::string* why = nullptr);

// A save of the game's (a script's, a screenshot): ReplaceFileContents, and a save that fails
// says so in one line on stderr, naming the file and why, "FILE: cannot be saved: WHY". The
// caller answers as it answers any failure.
bool SaveGameFile(const std::string& path, const void* data, std::size_t size,
                  ReplaceFailure* failure = nullptr);

// Why the game cannot write the file at the data path `path` now, as the write itself would
// fail: the game folder's rule, or the system's reason; empty where it can. `whole`: as a save
// replaces it (a sticky folder keeps another user's file from it), else as file() writes it in
// place. Nothing is made, emptied or taken away: a file not there yet is tried as a new file
// beside it, which goes again at once, so the name stays free for whoever takes it.
std::string WriteFailure(const std::string& path, bool whole);

// A new copy of one file, made the way every save and every tool's output is made: a temporary
// file beside it (marked as a save's and locked, so that only a save cut short leaves one for a
// later save of the file to clear away), written, flushed to disk, then renamed over the file,
// which stays whole until then. It carries what the earlier copy carried (see
// ReplaceFileContents). A copy never committed is removed with this object: a failure leaves the
// earlier copy as it was and nothing beside it.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Begins the copy of the file `name` in the open folder `folder` (of which it keeps its own
    // descriptor). Only over a regular file or none, over a file the process may write, and
    // where the folder will let the process rename over it (a sticky folder keeps another user's
    // file from it): a refusal is found out here, before anything is written.
    // `mode`: the most access the copy gets, whatever the earlier copy gave.
    bool Begin(int folder, const std::string& name, mode_t mode = 0777);
    // The same for a disk path as it stands (a tool's argument): anywhere, its folder reached as
    // the system reaches it; a link as the last name is followed to the file it leads to.
    bool Begin(const std::string& diskPath, mode_t mode = 0777);
    // Appends the bytes to the copy.
    bool Write(const void* data, std::size_t size);
    // Writes the bytes at `offset` of the copy (over what was written there, or beyond it).
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
    // Flushes the copy to disk and puts it in the file's place. With `replace` false a file that
    // is there by then is never replaced: the copy is dropped and the file kept. That holds on
    // every file system, those that can neither rename without replacing nor link included
    // (there the name is first taken by an empty file, which a reader may meet until the copy
    // replaces it).
    bool Commit(bool replace = true);

    // The step that failed, and why, as the system said it (or in words where the system said
    // nothing): "No space left on device", "File too large", "Permission denied".
    ReplaceFailure Failure() const { return failure_; }
    const std::string& Why() const { return why_; }

private:
    bool Fail(int error);
    bool Fail(const std::string& why);

    int folder_ = -1;
    int fd_ = -1;
    std::string target_, temp_;
    std::uint64_t end_ = 0;
    ReplaceFailure failure_ = ReplaceFailure::NotOpened;
    std::string why_;
};

// True when `entry` is a name that a replacement of the file `name` gives its copy beside it
// (NAME.tmp.PID.N, NAME shortened where the folder takes no longer name), whichever process made
// it: a copy being written, or one a replacement cut short left.
bool IsReplacementCopyName(const std::string& entry, const std::string& name);

// Writes the bytes as the whole new content of the file at a disk path as it stands (a tool's
// output), through a FileReplacement. False, the file untouched and nothing left beside it, on
// any failure, with why in *why.
bool ReplaceDiskFile(const std::string& diskPath, const void* data, std::size_t size,
                     std::string* why = nullptr, mode_t mode = 0777);

} // namespace VL4
