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
#include <unistd.h>
#include <vector>

namespace VL4 {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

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

// A save holds its temporary file locked from its making until it is renamed or removed, and a
// process lets its locks go when it ends, however it ends. So a temporary file of this name that
// no one holds was left by a save that was cut short, whichever process id made it, and the one
// a live save is writing is never taken for it.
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
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            SameFile(opened, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// A new temporary file beside the target, locked. It is made exclusively, so never an older
// file or a link someone left under the name: another name is taken then.
int MakeTemporary(const Place& place, std::string& temp) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix = std::string(kTemporaryMark) + std::to_string(::getpid()) + "." +
                                   std::to_string(serial.fetch_add(1));
        temp = place.With(TemporaryName(place.name, suffix));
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
        return fd;
    }
    return -1;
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
    std::string target = ToDiskPath(path);
    if (!IsInsideGameFolder(target, GameFolderUse::Contents)) return false;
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
    // Flushed before the rename, so that after a power cut the name holds the earlier file or
    // the whole new one. The new file takes the permissions of the one it replaces.
    const bool ok = (!exists || ::fchmod(fd, existing.st_mode & 0777) == 0) &&
                    WriteAll(fd, data, size) && ::fsync(fd) == 0 &&
                    std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    // The lock goes only once the name is taken or gone: until then no save takes it for a
    // leftover.
    ::close(fd);
    if (!ok) return false;
    SyncFolder(place.folder);
    outcome = ReplaceFailure::None;
    return true;
}

} // namespace VL4
