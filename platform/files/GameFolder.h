#pragma once
// The one rule for every change scripts make on disk: writes, new folders, removals and
// renames stay inside the game folder, the process's current directory (the executable's
// folder from start-up on), and never touch what runs the game. Reading is not limited.

#include <string>
#include <string_view>
#include <vector>

namespace VL4 {

enum class GameFolderUse {
    // The file's contents are written: a symbolic link as the last step counts as where it
    // leads.
    Contents,
    // The name itself is made, removed or renamed: a link as the last step is the link.
    Entry,
    // A new folder is made under the name. A folder on the way to a part of the program (see
    // SetProgramParts) may be made, as it holds nothing yet.
    NewFolder,
};

// The rule's reason for a change that would leave the game folder.
inline constexpr char kOutsideGameFolder[] = "outside the game folder";

// True when diskPath (exactly as it goes to the system: UTF-8, '/' separated) may be changed
// for `use`: no empty path, zero byte, drive letter or ".." step, a name other than "." at the
// end, and a parent folder whose real location (every link resolved) is the game folder or
// lies below it. A parent that does not exist is refused, as the change would fail anyway.
// The parts of the program are refused besides: the name of one, anything inside a program
// folder, and for Entry a folder that holds one (renaming it away would take the part along,
// renaming another folder onto it would bring in a new one).
// Where the rule refuses the change for where it goes, *refusal says why, as a person reads it:
// "outside the game folder", "one of the program's own files (kst.pak)". Where the parent cannot
// be found (it is not there, or may not be searched), *refusal is left empty and errno holds the
// system's reason.
bool IsInsideGameFolder(std::string_view diskPath, GameFolderUse use,
                        std::string* refusal = nullptr);

// The same for a change a script asks for: a change the rule refuses for where it goes is said
// in one line, "SHOWN: WHAT: REFUSAL", naming the file as `shown` and the change as `what` ("cannot
// be written"). A parent that cannot be found is the change's own failure, left to it.
bool ScriptMayChange(std::string_view shown, std::string_view diskPath, GameFolderUse use,
                     std::string_view what);

// The files (the executable, the package archives it mounts, the key file) and folders (those
// plug-ins are loaded from) that no script may change. Relative paths are taken from the
// current directory now; a part need not exist yet. Replaces what was set before; boot sets
// them and shutdown empties them.
void SetProgramParts(const std::vector<std::string>& files,
                     const std::vector<std::string>& folders);

} // namespace VL4
