#pragma once
// The one rule for every change scripts make on disk: writes, new folders, removals and
// renames stay inside the game folder, the process's current directory (the executable's
// folder from start-up on). Reading is not limited.

#include <string_view>

namespace VL4 {

enum class GameFolderUse {
    // The file's contents are written: a symbolic link as the last step counts as where it
    // leads.
    Contents,
    // The name itself is made, removed or renamed: a link as the last step is the link.
    Entry,
};

// True when diskPath (exactly as it goes to the system: UTF-8, '/' separated) may be changed
// for `use`: no empty path, zero byte, drive letter or ".." step, a name other than "." at the
// end, and a parent folder whose real location (every link resolved) is the game folder or
// lies below it. A parent that does not exist is refused, as the change would fail anyway.
bool IsInsideGameFolder(std::string_view diskPath, GameFolderUse use);

} // namespace VL4
