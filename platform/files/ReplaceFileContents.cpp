#include "platform/files/ReplaceFileContents.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
#include "platform/files/GameFolderPlace.h"

#include <acl/libacl.h>
#include <attr/libattr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <string_view>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Writes the bytes at `offset`; errno says why where it fails (ENOSPC for a write that found no
// room at all, as a short one does).
bool WriteAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        offset += std::uint64_t(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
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

} // namespace

// The names TemporaryName gives a save of `name`, whichever process and number.
bool IsReplacementCopyName(const std::string& entry, const std::string& name) {
    const std::size_t mark = entry.rfind(kTemporaryMark);
    if (mark == std::string::npos) return false;
    const std::string_view numbers = std::string_view(entry).substr(mark + kTemporaryMark.size());
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !AllDigits(numbers.substr(0, dot)) ||
        !AllDigits(numbers.substr(dot + 1)))
        return false;
    return TemporaryName(name, entry.substr(mark)) == entry;
}

namespace {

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

// When this process started: an unmarked file made before then is no file of one of its saves.
const struct timespec g_started = [] {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool Before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// True when the file (open as fd, found under a temporary name of `name`) was left by a save of
// `name` that was cut short. A save marks its temporary file at once; one killed before it could
// leaves an empty file without any save's mark, which only a save that began before this process
// can have made: such a file counts too. Any other file stays, whatever its name.
bool IsLeftoverOf(int fd, const struct stat& info, const std::string& name) {
    if (IsMarkedAsSaveOf(fd, name)) return true;
    char value[NAME_MAX + 1];
    const bool unmarked = ::fgetxattr(fd, kSaveMark, value, sizeof value) < 0 && errno != ERANGE;
    return unmarked && info.st_size == 0 && Before(info.st_ctim, g_started);
}

// A save holds its temporary file locked from the moment it has its name until it is renamed or
// removed, and a process lets its locks go when it ends, however it ends. So a temporary file
// of this name that is a leftover of a save of this file (IsLeftoverOf) and that no one holds
// was left by a save that was cut short, whichever process id made it, and the one a live save
// is writing is never taken for it. The target itself is never its own leftover, even where its
// name has a temporary file's shape.
void RemoveLeftovers(int folder, const std::string& target) {
    std::vector<std::string> found;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name != target && IsReplacementCopyName(entry->d_name, target))
                found.emplace_back(entry->d_name);
        ::closedir(dir);
    } else if (listed >= 0) {
        ::close(listed);
    }
    for (const std::string& name : found) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            IsLeftoverOf(fd, opened, target) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(opened, named))
            ::unlinkat(folder, name.c_str(), 0);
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
int MakeMarkedTemporary(int folder, const std::string& target, std::string& temp) {
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // A file system without locks or marks saves all the same; its leftovers then stay.
    ::flock(fd, LOCK_EX | LOCK_NB);
    MarkAsSaveOf(fd, target);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TemporaryName(target, NextSuffix());
        if (::linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        if (errno != EEXIST) break;
    }
    ::close(fd);
    return -1;
}

// The same where a file cannot be made without a name: made under its name exclusively, then
// locked and marked. A save cut short before the mark leaves an empty file, which a later
// process's save clears away.
int MakeNamedTemporary(int folder, const std::string& target, std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = TemporaryName(target, NextSuffix());
        const int fd = ::openat(folder, temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // Between its making and its lock, another save may have taken it for a leftover: the
        // name is then that save's to remove. (A file system without locks saves unlocked.)
        struct stat opened {};
        struct stat named {};
        if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
            ::fstat(fd, &opened) != 0 ||
            ::fstatat(folder, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(opened, named)) {
            ::close(fd);
            continue;
        }
        MarkAsSaveOf(fd, target);
        return fd;
    }
    return -1;
}

int MakeTemporary(int folder, const std::string& target, std::string& temp) {
    const int fd = MakeMarkedTemporary(folder, target, temp);
    return fd >= 0 ? fd : MakeNamedTemporary(folder, target, temp);
}

// Gives the file to an owner and group where the process may. Only a privileged process gives a
// file away, but any process gives a file of its own a group it is a member of: where the owner
// cannot be given, the group still is (as `cp -p` gives it), so that a file of a folder a team
// shares stays the team's. What the process may not give, the file keeps as the process made it,
// and the save goes on as it would have.
void GiveTo(int fd, uid_t owner, gid_t group) {
    if (::fchown(fd, owner, group) == 0) return;
    if (::fchown(fd, uid_t(-1), group) != 0) {
        // Not a group of the process's.
    }
}

// The permission bits a file's access control list allows for its owner, its group and
// others, where the file keeps no list beyond its mode. With a list the mode's group bits hold
// its mask, the most any named user or group gets, which is more than the owning group may have.
mode_t ModeWithoutTheList(int fd, mode_t mode) {
    acl_t acl = ::acl_get_fd(fd);
    if (!acl) return mode;
    mode_t plain = 0;
    if (::acl_equiv_mode(acl, &plain) == 1) {
        mode_t group = 07, mask = 07;
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t permissions;
            if (::acl_get_tag_type(entry, &tag) != 0 ||
                ::acl_get_permset(entry, &permissions) != 0 ||
                (tag != ACL_GROUP_OBJ && tag != ACL_MASK))
                continue;
            const mode_t bits = (::acl_get_perm(permissions, ACL_READ) == 1 ? 04 : 0) |
                                (::acl_get_perm(permissions, ACL_WRITE) == 1 ? 02 : 0) |
                                (::acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 01 : 0);
            (tag == ACL_GROUP_OBJ ? group : mask) = bits;
        }
        mode = (mode & ~mode_t(070)) | ((group & mask) << 3);
    }
    ::acl_free(acl);
    return mode;
}

// The attributes a replacement carries: all that the system lets a copy take (its rules for
// access control lists and the attributes no copy may set), but the save's own mark, which the
// temporary file holds for itself, and a file capability, which was granted to the old
// content, never to the new.
int CarriedAttribute(const char* name, struct error_context* context) {
    if (std::string_view(name) == kSaveMark || std::string_view(name) == "security.capability")
        return 0;
    return ::attr_copy_check_permissions(name, context);
}

// Sets the permission bits of the new copy. A file system that keeps no modes of its own (FAT
// through FUSE refuses any change with ENOSYS, a share with EPERM) keeps the copy as it made it:
// that does as well where the copy gives no one more than `mode` does, and the change was never
// needed. False, with errno, where the copy would give more.
bool SetMode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return true;
    const int refused = errno;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_mode & 07777 & ~mode) == 0) return true;
    errno = refused;
    return false;
}

// The new file takes what the old one carries: its permissions, its owner and group where the
// process may give them, its access control list, and its other attributes where the process
// may set them. The permissions come first, while the file is still the process's own to
// change, and as the old file's list allows them to its owner, its group and others alone: where
// the list cannot be copied, no one gets more than before. False when even the permissions
// cannot be set.
bool CarryOver(int from, const struct stat& old, int to) {
    if (!SetMode(to, ModeWithoutTheList(from, old.st_mode & 0777))) return false;
    GiveTo(to, old.st_uid, old.st_gid);
    // A list that cannot be copied stays out; the narrower permissions above hold.
    ::perm_copy_fd(nullptr, from, nullptr, to, nullptr);
    // Where the file system keeps no lists, the copy sets the old mode whole: the set-id bits
    // are the old program's, never the new content's.
    struct stat now {};
    if (::fstat(to, &now) == 0 && (now.st_mode & 07000) != 0 && !SetMode(to, now.st_mode & 0777))
        return false;
    // Only what the process may set is carried; the rest stays out.
    ::attr_copy_fd(nullptr, from, nullptr, to, CarriedAttribute, nullptr);
    return true;
}

// The file a save replaces, open for its attributes and as it was judged: read where the
// process may, else written (the save is allowed only where it may write it), never emptied.
int OpenReplaced(int folder, const std::string& name) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
    return fd >= 0 ? fd : ::openat(folder, name.c_str(), O_WRONLY | flags);
}

// Where the file system makes no hard links (FAT and exFAT, through FUSE too), puts the
// temporary file in the target's place by first taking the name with a new empty file, made only
// where no name stands, then renaming over that file while the name still leads to it. A reader
// meanwhile finds the name empty, then whole. Where the rename fails, the empty file goes again.
bool RenameOverAClaimedName(int folder, const std::string& temp, const std::string& target) {
    const int claim = ::openat(folder, target.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) return false;
    struct stat claimed {};
    struct stat named {};
    const auto stillClaimed = [&] {
        return ::fstat(claim, &claimed) == 0 &&
               ::fstatat(folder, target.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               SameFile(claimed, named);
    };
    if (!stillClaimed()) {
        // Someone else's file stands under the name now.
        ::close(claim);
        errno = EEXIST;
        return false;
    }
    if (::renameat(folder, temp.c_str(), folder, target.c_str()) != 0) {
        const int error = errno;
        if (stillClaimed()) ::unlinkat(folder, target.c_str(), 0);
        ::close(claim);
        errno = error;
        return false;
    }
    ::close(claim);
    return true;
}

// Puts the temporary file in the target's place without replacing a file that is there: where
// the file system cannot rename so, the temporary file is linked under the name, which fails
// where a name stands, as the rename would; where it makes no links either, the name is taken
// first (RenameOverAClaimedName).
bool RenameWithoutReplacing(int folder, const std::string& temp, const std::string& target) {
    if (::renameat2(folder, temp.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::linkat(folder, temp.c_str(), folder, target.c_str(), 0) == 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    return RenameOverAClaimedName(folder, temp, target);
}

// Whether the process may act on any file as its owner (CAP_FOWNER), as root may.
bool MayActAsAnyOwner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // Where the system does not say, the rename itself will.
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Whether the folder refuses to let the process rename over the file `file` of it: in a sticky
// folder (the set-group-id and sticky folders that teams and /tmp share) only the file's owner,
// the folder's owner and a process that acts as any owner may.
bool StickyFolderKeeps(int folder, const struct stat& file) {
    struct stat info {};
    if (::fstat(folder, &info) != 0 || (info.st_mode & S_ISVTX) == 0) return false;
    const uid_t self = ::geteuid();
    return file.st_uid != self && info.st_uid != self && !MayActAsAnyOwner();
}

// The last name of a disk path and the folder it stands in, with a link there followed to the
// file it leads to (as writing through the name would), as often as the system follows links.
bool SplitFollowingLinks(std::string path, std::string& folder, std::string& name) {
    for (int links = 0; links < 40; ++links) {
        const std::size_t slash = path.rfind('/');
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        name = slash == std::string::npos ? path : path.substr(slash + 1);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::string target(std::size_t(info.st_size) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size()) return false;
        target.resize(std::size_t(n));
        path = target[0] == '/' ? target : folder + "/" + target;
    }
    errno = ELOOP;
    return false;
}

} // namespace

FileReplacement::~FileReplacement() {
    // A copy never put in place goes, before its lock does: no save meets it unlocked.
    if (fd_ >= 0) {
        ::unlinkat(folder_, temp_.c_str(), 0);
        ::close(fd_);
    }
    if (folder_ >= 0) ::close(folder_);
}

bool FileReplacement::Fail(int error) {
    return Fail(std::string(std::strerror(error)));
}

bool FileReplacement::Fail(const std::string& why) {
    why_ = why;
    if (fd_ >= 0) {
        ::unlinkat(folder_, temp_.c_str(), 0);
        ::close(fd_);
        fd_ = -1;
    }
    return false;
}

bool FileReplacement::Begin(const std::string& diskPath, mode_t mode) {
    std::string folder, name;
    if (diskPath.empty() || diskPath.back() == '/') return Fail(EISDIR);
    if (!SplitFollowingLinks(diskPath, folder, name)) return Fail(errno);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    const bool begun = Begin(fd, name, mode);
    ::close(fd);
    return begun;
}

bool FileReplacement::Begin(int folder, const std::string& target, mode_t mode) {
    // One copy a replacement: a second Begin leaves the first as it stands.
    if (folder_ >= 0 || fd_ >= 0) {
        why_ = std::strerror(EBUSY);
        return false;
    }
    failure_ = ReplaceFailure::NotOpened;
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) return Fail(errno);
    if (target.empty() || target == "." || target == "..") return Fail(EISDIR);
    if (target.size() > NAME_MAX) return Fail(ENAMETOOLONG);
    struct stat existing {};
    const bool exists = ::fstatat(folder_, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return Fail(errno);
    // Replacing a file changes it as writing it would: only a regular file is written (never a
    // FIFO, a device, a folder, or a link put there since), and whoever may not open it for
    // writing may not replace it.
    if (exists && !S_ISREG(existing.st_mode)) return Fail("it is not a regular file");
    if (exists && ::faccessat(folder_, target.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
    // The rename at the end would be refused: that is found out before anything is written.
    if (exists && StickyFolderKeeps(folder_, existing))
        return Fail(std::string(std::strerror(EPERM)) +
                    " (the folder is sticky, and the file is another user's)");
    const int replaced = exists ? OpenReplaced(folder_, target) : -1;
    struct stat opened {};
    if (exists &&
        (replaced < 0 || ::fstat(replaced, &opened) != 0 || !SameFile(opened, existing))) {
        const int error = replaced < 0 ? errno : EAGAIN;
        if (replaced >= 0) ::close(replaced);
        return Fail(error);
    }

    RemoveLeftovers(folder_, target);
    fd_ = MakeTemporary(folder_, target, temp_);
    if (fd_ < 0) {
        const int error = errno;
        if (replaced >= 0) ::close(replaced);
        return Fail(error);
    }
    failure_ = ReplaceFailure::NotWritten;
    target_ = target;
    // The new file carries what the old one did, so that whoever could read or write it still
    // can and no one more; where the process may not give a file away (anyone but root, mostly)
    // it is the process's own, as a file the process made, in the old file's group where the
    // process is a member of it. No copy gets more than `mode`.
    struct stat made {};
    const bool kept =
        (!exists || CarryOver(replaced, opened, fd_)) && ::fstat(fd_, &made) == 0 &&
        ((made.st_mode & 0777 & ~mode) == 0 || SetMode(fd_, made.st_mode & mode & 0777));
    const int error = errno;
    if (replaced >= 0) ::close(replaced);
    if (!kept) return Fail(error);
    return true;
}

bool FileReplacement::Write(const void* data, std::size_t size) {
    if (!WriteAt(end_, data, size)) return false;
    end_ += size;
    return true;
}

bool FileReplacement::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
    if (fd_ < 0) return Fail(EBADF);
    if (size == 0) return true;
    if (!WriteAllAt(fd_, offset, data, size)) return Fail(errno);
    return true;
}

bool FileReplacement::Commit(bool replace) {
    if (fd_ < 0) return Fail(EBADF);
    // Flushed before the rename, so that after a power cut the name holds the earlier file or
    // the whole new one.
    if (::fsync(fd_) != 0) return Fail(errno);
    if (replace ? ::renameat(folder_, temp_.c_str(), folder_, target_.c_str()) != 0
                : !RenameWithoutReplacing(folder_, temp_, target_))
        return Fail(errno);
    // Under the target's name the file is no temporary file any more: the mark goes. A save
    // killed before this leaves the mark of the file's own name on it, which no save takes for
    // a leftover's: a save never takes its target for one, and what the target carries over to
    // its next copy leaves the mark out.
    ::fremovexattr(fd_, kSaveMark);
    // The lock goes only once the name is taken: until then no save takes it for a leftover.
    ::close(fd_);
    fd_ = -1;
    // The rename reaches the disk with the folder that holds the name.
    ::fsync(folder_);
    failure_ = ReplaceFailure::None;
    why_.clear();
    return true;
}

namespace {

// What a file of the game is called on disk (UTF-8, '/' between folders); empty, with why, where
// its name reaches no file.
std::string GameDiskPath(const std::string& path, std::string& why) {
    if (path.empty()) {
        why = "it names no file";
        return {};
    }
    std::string disk = ToDiskPath(path).Bytes();
    if (disk.empty()) why = "its name is not Shift-JIS text";
    return disk;
}

} // namespace

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size,
                         ReplaceFailure* failure, std::string* why) {
    ReplaceFailure ignored;
    ReplaceFailure& outcome = failure ? *failure : ignored;
    std::string unsaid;
    std::string& reason = why ? *why : unsaid;
    outcome = ReplaceFailure::NotOpened;
    reason.clear();
    if (size > 0xFFFFFFFFu || (size && !data)) {
        reason = std::strerror(size > 0xFFFFFFFFu ? EFBIG : EINVAL);
        return false;
    }
    const std::string diskPath = GameDiskPath(path, reason);
    // The folder is found once; every step below goes through its descriptor. A link as the
    // last name stays a link: the file it leads to, in the game folder too, is replaced.
    GameFolderPlace place;
    if (diskPath.empty() || !place.Find(diskPath, GameFolderUse::Contents, &reason)) return false;
    FileReplacement copy;
    const bool saved =
        copy.Begin(place.Folder(), place.Name()) && copy.Write(data, size) && copy.Commit();
    outcome = copy.Failure();
    reason = copy.Why();
    return saved;
}

bool SaveGameFile(const std::string& path, const void* data, std::size_t size,
                  ReplaceFailure* failure) {
    std::string why;
    if (ReplaceFileContents(path, data, size, failure, &why)) return true;
    // Named as the disk names it, where it can: that is the name a person finds it by.
    const std::string disk = ToDiskPath(path).Bytes();
    ReportFailure(disk.empty() ? path : disk, "cannot be saved: " + why);
    return false;
}

std::string WriteFailure(const std::string& path, bool whole) {
    std::string why;
    const std::string diskPath = GameDiskPath(path, why);
    GameFolderPlace place;
    if (diskPath.empty() || !place.Find(diskPath, GameFolderUse::Contents, &why)) return why;
    struct stat existing {};
    const bool exists =
        ::fstatat(place.Folder(), place.Name().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return std::strerror(errno);
    if (whole || !exists) {
        // Begun, never committed: the new copy goes with this object, and the file stays.
        FileReplacement copy;
        return copy.Begin(place.Folder(), place.Name()) ? std::string() : copy.Why();
    }
    // As file() opens it (a regular file only), but never made here, nor emptied.
    if (!S_ISREG(existing.st_mode)) return "it is not a regular file";
    int fd;
    do {
        fd = ::openat(place.Folder(), place.Name().c_str(),
                      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::strerror(errno);
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    return regular ? std::string() : "it is not a regular file";
}

bool ReplaceDiskFile(const std::string& diskPath, const void* data, std::size_t size,
                     std::string* why, mode_t mode) {
    FileReplacement copy;
    if (copy.Begin(diskPath, mode) && copy.Write(data, size) && copy.Commit()) return true;
    if (why) *why = copy.Why();
    return false;
}

} // namespace VL4
