#pragma once
// Paths that documents name (as written: '\' or '/', perhaps a drive) turned into paths inside
// the game folder, the only place a document's files are read from or written to. Paths are
// code page 932 text: a '\' that is the second byte of a double-byte character is no separator.
#include <optional>
#include <string>
#include <string_view>

namespace Mise {

// base joined with path, '/' separated, "." and ".." steps folded. Empty when either names a
// drive or the file system root, when ".." climbs above the game folder, or when nothing is
// left.
std::string GameFolderPath(std::string_view base, std::string_view path);

// Why GameFolderPath ({}, path) is empty, as a clause ("it names a drive"); empty when it is
// not.
std::string WhyOutsideGameFolder(std::string_view path);

// A name a resource stored, taken relative to the base directory it is loaded from: both with
// '/' separators, the base ending in '/' unless empty, and a name stored with the base in front
// without it.
struct StoredName {
    std::string base;
    std::string name;
};

// Where a path a document stored lies in the game folder. Documents store the absolute paths of
// the machine that wrote them: a name that still names a drive or the root after the base is
// taken off is taken into this game folder, as its tail after the game
// folder's own path when it starts with it, else from its last "data" folder on (folder names
// compared as packaged paths are, ASCII letters in either case); the base then no longer
// applies. Nothing when GameFolderPath of the result is empty: such a path is never opened.
std::optional<StoredName> StoredNameInGameFolder(const char* baseDir, std::string_view stored);
// GameFolderPath of StoredNameInGameFolder; empty when it maps to nothing.
std::string StoredPathInGameFolder(const char* baseDir, std::string_view stored);

// The one line a loader writes for a stored path that maps to nothing: the path, and `what`
// (the file's part in the document) followed by "lies outside the game folder".
void ReportOutsideGameFolder(std::string_view stored, const std::string& what);

} // namespace Mise
