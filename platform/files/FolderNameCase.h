#pragma once
// How a folder compares the names in it. Most Linux file systems tell `a.txt` from `A.TXT`;
// others take either for the one file (FAT and exFAT sticks, NTFS with ignore_case, a share of a
// Windows machine), and some of those, through FUSE, give each spelling an inode number of its
// own, so that the file's identity (device and inode) no longer tells whether two names reach
// one file. There names are compared as the folder compares them.
#include <string>
#include <string_view>

namespace VL4 {

enum class NameCase {
    // Names that differ in case are different names.
    Kept,
    // Names that differ in case reach one file, which has one identity however it is spelt.
    Ignored,
    // Names that differ in case reach one file, but each spelling shows an identity of its own.
    IgnoredWithoutIdentity,
};

// How the folder at the disk path compares names, as it shows it: a name of the folder (or the
// folder's own name in the one above) looked up in the other case. Kept where nothing tells.
NameCase FolderNameCase(const std::string& folder);

// A name as a folder that ignores case compares it: its letters, of any script, in lower case.
// Bytes that are no UTF-8 stay as they are.
std::string CaseFolded(std::string_view name);

} // namespace VL4
