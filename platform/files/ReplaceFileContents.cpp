#include "platform/files/ReplaceFileContents.h"

#include "platform/files/DiskPath.h"
#include "platform/files/GameFolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace VL4 {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

// What tells a temporary file of a save from any other file of its name: an extended attribute
// that holds the name of the file the save was for. Nothing but a save gives a file this mark,
// so a file a script or a user made under a name like a temporary one is never taken for a
// leftover, and a leftover of a save of another name whose temporary name was cut to the same
// one is that save's.
constexpr char kSaveMark[] = "user.kst.save-of";

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A file's folder, as the system is to be given it ("." for a bare name), and its name there.
struct Place {
    std::string folder;
    std::string name;

    std::string With(const std::string& entry) const {
        return folder == "/" ? "/" + entry : folder + "/" + entry;
    }
};

Place PlaceOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The temporary file's name for a file `name`: the name with `suffix` (".tmp.PID.N"). A folder
// takes names of at most NAME_MAX bytes, so where the suffix would pass that, the name before it
// is shortened (never inside a UTF-8 character): any name the folder takes can be saved.
std::string TemporaryName(const std::string& name, const std::string& suffix) {
    std::size_t keep = name.size();
    if (keep + suffix.size() > NAME_MAX) {
        keep = NAME_MAX - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + suffix;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `entry` is a name TemporaryName gives a save of `name`, whichever process and number.
bool IsTemporaryOf(const std::string& entry, const std::string& name) {
    const std::size_t mark = entry.rfind(kTemporaryMark);
    if (mark == std::string::npos) return false;
    const std::string_view numbers = std::string_view(entry).substr(mark + kTemporaryMark.size());
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !AllDigits(numbers.substr(0, dot)) ||
        !AllDigits(numbers.substr(dot + 1)))
        return false;
    return TemporaryName(name, entry.substr(mark)) == entry;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool MarkAsSaveOf(int fd, const std::string& name) {
    return ::fsetxattr(fd, kSaveMark, name.data(), name.size(), 0) == 0;
}

bool IsMarkedAsSaveOf(int fd, const std::string& name) {
    char value[NAME_MAX + 1];
    const ssize_t size = ::fgetxattr(fd, kSaveMark, value, sizeof value);
    return size >= 0 && std::string_view(value, std::size_t(size)) == name;
}

// A save holds its temporary file locked from the moment it has its name until it is renamed or
// removed, and a process lets its locks go when it ends, however it ends. So a temporary file
// of this name that carries the mark of a save of this file and that no one holds was left by a
// save that was cut short, whichever process id made it, and the one a live save is writing is
// never taken for it. A file without the mark stays, whatever its name.
void RemoveLeftovers(const Place& place) {
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(place.folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (IsTemporaryOf(entry->d_name, place.name)) found.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& name : found) {
        const std::string path = place.With(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            IsMarkedAsSaveOf(fd, place.name) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && SameFile(opened, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

std::string NextSuffix() {
    static std::atomic<unsigned> serial{0};
    return std::string(kTemporaryMark) + std::to_string(::getpid()) + "." +
           std::to_string(serial.fetch_add(1));
}

// A new temporary file beside the target, made with no name, then locked and marked, and only
// then given its name: no one ever meets it under its name unmarked or unlocked, however the
// process ends. The name is taken only where none stands, so never an older file or a link
// someone left under it: another name is taken then. -1 where the file system makes no file
// without a name.
int MakeMarkedTemporary(const Place& place, std::string& temp) {
    const int fd = ::open(place.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // A file system without locks or marks saves all the same; its leftovers then stay.
    ::flock(fd, LOCK_EX | LOCK_NB);
    MarkAsSaveOf(fd, place.name);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = place.With(TemporaryName(place.name, NextSuffix()));
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        if (errno != EEXIST) break;
    }
    ::close(fd);
    return -1;
}

// The same where a file cannot be made without a name: made under its name exclusively, then
// locked and marked. A save cut short before the mark leaves a file that stays.
int MakeNamedTemporary(const Place& place, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = place.With(TemporaryName(place.name, NextSuffix()));
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Between its making and its lock, another save may have taken it for a leftover: the
        // name is then that save's to remove. (A file system without locks saves unlocked.)
        struct stat opened {};
        struct stat named {};
        if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
            ::fstat(fd, &opened) != 0 || ::lstat(temp.c_str(), &named) != 0 ||
            !SameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        MarkAsSaveOf(fd, place.name);
        return fd;
    }
    return -1;
}

int MakeTemporary(const Place& place, std::string& temp) {
    const int fd = MakeMarkedTemporary(place, temp);
    return fd >= 0 ? fd : MakeNamedTemporary(place, temp);
}

// Gives the file to an owner and group where the process may; where it may not, the file stays
// the process's own and the save goes on as it would have.
void GiveTo(int fd, uid_t owner, gid_t group) {
    if (::fchown(fd, owner, group) != 0) {
        // Not the process's to give away.
    }
}

// The rename reaches the disk with the folder that holds the name.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         ReplaceFailure* failure) {
    ReplaceFailure ignored;
    ReplaceFailure& outcome = failure ? *failure : ignored;
    outcome = ReplaceFailure::NotOpened;
    if (path.empty() || size > 0xFFFFFFFFu || (size && !data)) return false;
    std::string target = ToDiskPath(path).Bytes();
    if (target.empty() || !IsInsideGameFolder(target, GameFolderUse::Contents)) return false;
    struct stat existing {};
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        // The link stays a link: the file it leads to, in the game folder too, is replaced.
        std::error_code error;
        target = std::filesystem::canonical(target, error).string();
        if (error || !IsInsideGameFolder(target, GameFolderUse::Contents) ||
            ::lstat(target.c_str(), &existing) != 0)
            return false;
    }
    // Replacing a file changes it as writing it would: only a regular file is written (never a
    // FIFO, a device or a folder), and whoever may not open it for writing may not replace it.
    if (exists && (!S_ISREG(existing.st_mode) ||
                   ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0))
        return false;
    const Place place = PlaceOf(target);
    if (place.name.empty() || place.name.size() > NAME_MAX) return false;

    RemoveLeftovers(place);
    std::string temp;
    const int fd = MakeTemporary(place, temp);
    if (fd < 0) return false;
    outcome = ReplaceFailure::NotWritten;
    // The new file takes the permissions, owner and group of the one it replaces, so that
    // whoever could read or write it still can; where the process may not give a file away
    // (anyone but root, mostly) it stays the process's own, as a file the process made. The
    // permissions come first, while the file is still the process's own to change. Flushed
    // before the rename, so that after a power cut the name holds the earlier file or the whole
    // new one.
    const bool kept = !exists || ::fchmod(fd, existing.st_mode & 0777) == 0;
    if (kept && exists) GiveTo(fd, existing.st_uid, existing.st_gid);
    const bool ok = kept && WriteAll(fd, data, size) && ::fsync(fd) == 0 &&
                    std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    // Under the target's name the file is no temporary file any more: the mark goes (a failure
    // only leaves a mark no save of another file takes as its own).
    if (ok) ::fremovexattr(fd, kSaveMark);
    // The lock goes only once the name is taken or gone: until then no save takes it for a
    // leftover.
    ::close(fd);
    if (!ok) return false;
    SyncFolder(place.folder);
    outcome = ReplaceFailure::None;
    return true;
}

} // namespace VL4
