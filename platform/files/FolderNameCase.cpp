#include "platform/files/FolderNameCase.h"

#include "platform/files/DiskPath.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <dirent.h>
#include <locale.h>
#include <optional>
#include <sys/stat.h>

namespace VL4 {
namespace {

// The name with the case of its ASCII letters swapped; empty when it has none.
std::string OtherCase(const std::string& name) {
    std::string other = name;
    bool changed = false;
    for (char& c : other) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
            changed = true;
        } else if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
            changed = true;
        }
    }
    return changed ? other : std::string();
}

bool Listed(const std::string& folder, const std::string& name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir))
        if (name == entry->d_name) {
            found = true;
            break;
        }
    ::closedir(dir);
    return found;
}

// What looking `name` of `folder` up in the other case shows; nothing where the name has no
// letter to change, or both spellings are names of their own there.
std::optional<NameCase> LookedUpInTheOtherCase(const std::string& folder, const std::string& name) {
    const std::string other = OtherCase(name);
    struct stat named {};
    struct stat found {};
    if (other.empty() || ::stat((folder + "/" + name).c_str(), &named) != 0) return std::nullopt;
    if (::stat((folder + "/" + other).c_str(), &found) != 0) return NameCase::Kept;
    // Only a folder that keeps case lists both; the listing is read only then.
    if (Listed(folder, other)) return std::nullopt;
    return named.st_dev == found.st_dev && named.st_ino == found.st_ino
               ? NameCase::Ignored
               : NameCase::IgnoredWithoutIdentity;
}

} // namespace

NameCase FolderNameCase(const std::string& folder) {
    // The first name with a letter in it tells; a folder of names without letters is told by
    // its own name in the folder above.
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::optional<NameCase> told;
        std::string name;
        for (int looked = 0; !told && looked < 64;) {
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            name = entry->d_name;
            if (name == "." || name == ".." || OtherCase(name).empty()) continue;
            ++looked;
            told = LookedUpInTheOtherCase(folder, name);
        }
        ::closedir(dir);
        if (told) return *told;
    }
    const std::string path = RealPath(folder);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return NameCase::Kept;
    const std::string above = slash == 0 ? "/" : path.substr(0, slash);
    return LookedUpInTheOtherCase(above, path.substr(slash + 1)).value_or(NameCase::Kept);
}

std::string CaseFolded(std::string_view name) {
    // The folding of every script's letters, whatever locale the program runs in.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string folded;
    std::mbstate_t state{};
    const locale_t previous = utf8 ? ::uselocale(utf8) : locale_t(0);
    for (std::size_t at = 0; at < name.size();) {
        wchar_t c = 0;
        const std::size_t size = std::mbrtowc(&c, name.data() + at, name.size() - at, &state);
        if (size == 0 || size > name.size() - at) {
            // Not UTF-8 (or a NUL): the byte as it stands.
            folded += name[at];
            ++at;
            state = {};
            continue;
        }
        char out[MB_LEN_MAX];
        std::mbstate_t outState{};
        const std::size_t written = std::wcrtomb(out, wchar_t(std::towlower(wint_t(c))), &outState);
        if (written == std::size_t(-1))
            folded.append(name.data() + at, size);
        else
            folded.append(out, written);
        at += size;
    }
    if (utf8) ::uselocale(previous);
    return folded;
}

} // namespace VL4
