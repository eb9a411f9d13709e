/*
 * Reduces a path to a string that can be compared for equality. Each pass of the loop stats the
 * path: something that exists is named by its device and inode, or by its folded real location
 * where inodes cannot tell spellings apart. A link that leads nowhere is swapped for its target
 * and tried again, and a missing name is tied to its folder. An empty result means no identity was
 * found, so two empty results do not show one file.
 */
#include "platform/files/FileIdentity.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FolderNameCase.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace VL4 {
namespace {

std::string IdentityOf(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Where a folder's names reach one file in any case but each spelling shows an identity of its
// own, the file is its location instead, every name in it as the folder compares it.
std::string LocationIdentity(const std::string& location) {
    return location.empty() ? std::string() : "at:" + CaseFolded(location);
}

} // namespace

std::string FileIdentity(std::string path) {
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        const bool there = stat(path.c_str(), &st) == 0;
        if (!there && errno != ENOENT) return {};
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (there)
            return FolderNameCase(folder) == NameCase::IgnoredWithoutIdentity
                       ? LocationIdentity(RealPath(path))
                       : IdentityOf(st);
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // One byte more than the length lstat gave: if readlink fills it all, the target may
            // have been cut off and is refused.
            std::string target(std::size_t(st.st_size) + 1, '\0');
            const ssize_t n = readlink(path.c_str(), target.data(), target.size());
            if (n <= 0 || std::size_t(n) >= target.size()) return {};
            target.resize(std::size_t(n));
            // A relative target counts from the link's folder: "../x" read from "d/l" becomes
            // "d/../x".
            path = target[0] == '/' ? target : folder + "/" + target;
            continue;
        }
        // From here st describes the folder, which the identities below are built from.
        if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX ||
            stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        switch (FolderNameCase(folder)) {
        case NameCase::Kept:
            return IdentityOf(st) + "/" + name;
        case NameCase::Ignored:
            return IdentityOf(st) + "/" + CaseFolded(name);
        case NameCase::IgnoredWithoutIdentity:
            return LocationIdentity(RealPath(folder) + "/" + name);
        }
        return {};
    }
    return {};
}

} // namespace VL4
