#include "platform/files/GameFolderPlace.h"

#include "platform/files/DiskPath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace VL4 {
namespace {

// The most links one lookup follows, as the system counts them.
constexpr int kMostLinks = 40;

void PushStepsInFront(const std::string& path, std::deque<std::string>& steps) {
    std::vector<std::string> split;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        split.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    steps.insert(steps.begin(), split.begin(), split.end());
}

int Close(int fd) {
    return fd >= 0 ? ::close(fd) : 0;
}

// The folders held on the way down from the game folder, each a descriptor that stays the
// folder it was when it was reached, with the names that reached it.
class Way {
public:
    explicit Way(int root) { fds_.push_back(root); }
    ~Way() {
        for (int fd : fds_)
            Close(fd);
    }
    Way(const Way&) = delete;
    Way& operator=(const Way&) = delete;

    int Here() const { return fds_.back(); }
    void Down(int fd, const std::string& name) {
        fds_.push_back(fd);
        names_.push_back(name);
    }
    // False at the game folder itself: nothing above it is reached.
    bool Up() {
        if (fds_.size() == 1) return false;
        Close(fds_.back());
        fds_.pop_back();
        names_.pop_back();
        return true;
    }
    void BackToTop() {
        while (Up()) {
        }
    }
    std::string Path(const std::string& name) const {
        std::string path;
        for (const std::string& folder : names_)
            path += folder + "/";
        return path + name;
    }

private:
    std::vector<int> fds_;
    std::vector<std::string> names_;
};

// openat2 beneath the game folder, where the kernel has it; -1 with errno ENOSYS where it does
// not (or a sandbox refuses the call).
int OpenBeneath(int root, const std::string& relative, int flags) {
    open_how how{};
    how.flags = std::uint64_t(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd =
        ::syscall(SYS_openat2, root, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (fd < 0 && errno == EPERM) errno = ENOSYS;
    return int(fd);
}

} // namespace

GameFolderPlace::~GameFolderPlace() {
    Close(folder_);
}

bool GameFolderPlace::Find(const std::string& diskPath, GameFolderUse use, std::string* why) {
    Close(folder_);
    folder_ = -1;
    name_.clear();
    std::string ignored;
    std::string& reason = why ? *why : ignored;
    reason.clear();
    const auto refuse = [&](std::string text) {
        reason = std::move(text);
        return false;
    };
    // The system's reason for the step that failed.
    const auto fail = [&](int error) { return refuse(std::strerror(error)); };
    // A file's place needs its name: a path that ends in a separator names a folder.
    if (diskPath.empty() || diskPath.back() == '/') return refuse("it names no file");
    if (std::string refusal; !IsInsideGameFolder(diskPath, use, &refusal))
        return refusal.empty() ? fail(errno) : refuse(refusal);
    const std::string top = RealPath(".");
    std::string relative = diskPath;
    if (!relative.empty() && relative[0] == '/') {
        // An absolute name reaches the game folder through the location of its folder.
        const std::size_t slash = relative.rfind('/');
        const std::string parent = RealPath(slash == 0 ? "/" : relative.substr(0, slash));
        if (parent.empty() || top.empty()) return fail(errno);
        std::string folder;
        if (!IsWithinFolder(parent, top, &folder)) return refuse(kOutsideGameFolder);
        relative = (folder.empty() ? "" : folder + "/") + relative.substr(slash + 1);
    }
    const int root = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail(errno);
    Way way(root);

    // Where the kernel can keep the lookup beneath the game folder itself, it does: the folder
    // is opened in one call, and the last name is looked at only to see whether it is a link.
    const std::size_t slash = relative.rfind('/');
    const std::string folderPart = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string last = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (!last.empty() && last != "." && last != "..") {
        const int fd = OpenBeneath(root, folderPart, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd >= 0 && (use != GameFolderUse::Contents ||
                        ::fstatat(fd, last.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !S_ISLNK(info.st_mode))) {
            folder_ = fd;
            name_ = last;
            return true;
        }
        const int error = errno;
        Close(fd);
        // Beside a link to follow, only a link with an absolute target (EXDEV) may still lead
        // inside: the walk below judges that and every other case itself.
        if (fd < 0 && error != ENOSYS && error != EXDEV && error != ELOOP) return fail(error);
    }

    // By hand, one name at a time: each from the folder reached before it, never following a
    // link there, and a link's target then walked from the folder that holds it (or from the
    // game folder, for an absolute target inside it). ".." is taken back along the way held,
    // so it never climbs above the game folder.
    std::deque<std::string> steps;
    PushStepsInFront(relative, steps);
    int links = 0;
    std::string name;
    while (!steps.empty()) {
        const std::string step = steps.front();
        steps.pop_front();
        if (step.empty() || step == ".") continue;
        if (step == "..") {
            if (!way.Up()) return refuse(kOutsideGameFolder);
            continue;
        }
        const bool isLast = std::all_of(steps.begin(), steps.end(),
                                        [](const std::string& s) { return s.empty() || s == "."; });
        const int fd = ::openat(way.Here(), step.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (isLast && errno == ENOENT) {
                name = step;
                break;
            }
            return fail(errno);
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            Close(fd);
            return fail(error);
        }
        if (S_ISLNK(info.st_mode) && (!isLast || use == GameFolderUse::Contents)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlinkat(fd, "", target, sizeof target);
            const int error = size < 0 ? errno : ENAMETOOLONG;
            Close(fd);
            if (size <= 0 || std::size_t(size) >= sizeof target) return fail(error);
            if (++links > kMostLinks) return fail(ELOOP);
            std::string led(target, std::size_t(size));
            if (led[0] == '/') {
                std::string inside;
                if (top.empty() || !IsWithinFolder(led, top, &inside))
                    return refuse("a link that leads outside the game folder");
                way.BackToTop();
                led = inside;
            }
            PushStepsInFront(led, steps);
            continue;
        }
        if (isLast) {
            Close(fd);
            name = step;
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            Close(fd);
            return fail(ENOTDIR);
        }
        way.Down(fd, step);
    }
    // The name the links led to obeys the same rule as the name the caller gave.
    if (name.empty()) return refuse("it names no file");
    if (std::string refusal; links > 0 && !IsInsideGameFolder(way.Path(name), use, &refusal))
        return refusal.empty() ? fail(errno) : refuse("a link to " + refusal);
    folder_ = ::openat(way.Here(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return fail(errno);
    name_ = name;
    return true;
}

} // namespace VL4
