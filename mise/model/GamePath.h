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

} // namespace Mise
