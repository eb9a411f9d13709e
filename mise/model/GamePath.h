#pragma once
// Paths that documents name (as written: '\' or '/', perhaps a drive) turned into paths inside
// the game folder, the only place a document's files are read from or written to.
#include <string>
#include <string_view>

namespace Mise {

// base joined with path, '/' separated, "." and ".." steps folded. Empty when either names a
// drive or the file system root, when ".." climbs above the game folder, or when nothing is
// left.
std::string GameFolderPath(std::string_view base, std::string_view path);

// A name a resource stored, taken relative to the base directory it is loaded from: both with
// '/' separators, the base ending in '/' unless empty, and a name stored with the base in front
// without it.
struct StoredName {
    std::string base;
    std::string name;
};
StoredName RelativeToBase(const char* baseDir, std::string_view stored);

} // namespace Mise
