/*
 * Reports changes in a folder tree through Linux inotify, which watches single folders, so each
 * folder gets its own watch and m_paths maps that watch to a path relative to the root. Open
 * watches the root and walks the first part of the tree. Wait finishes the walk and polls; Drain
 * cuts the queued bytes into events, and Handle turns them into changes and keeps m_paths in step.
 * A rename arrives as two events, so its first half is held in m_pending until its partner or a
 * flush. Stop ends a Wait through an eventfd, and its effect lasts until the next successful Open.
 */
#include "port/os/DirectoryWatch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port::os {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                     IN_EXCL_UNLINK;

// The two halves of a rename are queued together; when the first half ends what is queued,
// the second gets this long before the move counts as one out of the tree.
constexpr int kMovePairMs = 5;

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The slash test keeps siblings with a common prefix apart: "data/a" is under "data", but "data2"
// is not, since its character at index 4 is '2'.
bool IsUnder(const std::string& path, const std::string& tree) {
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 &&
                            path[tree.size()] == '/');
}

} // namespace

DirectoryWatch::DirectoryWatch() = default;

DirectoryWatch::~DirectoryWatch() {
    Close();
}

bool DirectoryWatch::Open(const std::string& diskPath) {
    Close();
    if (diskPath.empty()) return false;
    struct stat st;
    if (::stat(diskPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_inotify < 0 || m_wake < 0) {
        Close();
        return false;
    }
    m_root = diskPath;
    // Paths are built as root + "/" + name, so trailing slashes go: "/data//" becomes "/data". The
    // size test keeps a bare "/" from becoming empty.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    m_rootWatch = ::inotify_add_watch(m_inotify, m_root.c_str(), kWatchMask);
    if (m_rootWatch < 0) {
        Close();
        return false;
    }
    // The root's relative path is empty, so Join gives names directly inside it no leading slash.
    m_paths[m_rootWatch] = std::string();
    m_stopped = false;
    m_walk.push_back(std::string());
    // Walks at most kOpenFolders folders so that Open returns soon on a large tree; Wait does the
    // rest.
    Walk(kOpenFolders);
    return true;
}

// Closing the inotify descriptor drops its watches in the kernel, so they need no removal one by
// one. The descriptors are reset to -1, which lets Open, its failure paths and the destructor call
// this repeatedly.
void DirectoryWatch::Close() {
    if (m_inotify >= 0) ::close(m_inotify);
    if (m_wake >= 0) ::close(m_wake);
    m_inotify = m_wake = m_rootWatch = -1;
    m_paths.clear();
    m_pending = PendingMove();
    m_walk.clear();
    m_walking = false;
    m_root.clear();
}

void DirectoryWatch::Stop() {
    // Set before the write, so that a waiter woken by it finds the flag. The eventfd is not read
    // back, so it stays readable until Close.
    m_stopped = true;
    if (m_wake >= 0) {
        std::uint64_t one = 1;
        ssize_t r = ::write(m_wake, &one, sizeof one);
        (void)r; // a full counter already wakes the waiter
    }
}

void DirectoryWatch::AddOne(const std::string& relative) {
    const std::string path = relative.empty() ? m_root : m_root + "/" + relative;
    int wd = ::inotify_add_watch(m_inotify, path.c_str(), kWatchMask);
    // inotify returns the same descriptor for a folder already watched, so a second visit just
    // refreshes its path. A folder that has vanished meanwhile gets no entry.
    if (wd >= 0) m_paths[wd] = relative;
}

// Watches every folder below relative (relative itself too, unless it is the root, which Open
// watches).
void DirectoryWatch::AddTree(const std::string& relative) {
    m_walk.push_back(relative);
    // The largest size_t stands for no limit on the number of folders.
    Walk(static_cast<std::size_t>(-1));
}

// Breadth first and iterative, so a deep tree cannot exhaust the stack; symbolic links are not
// followed, so a link cannot make the walk loop. A Stop ends it at the next folder.
void DirectoryWatch::Walk(std::size_t folders) {
    for (; folders > 0 && !m_walk.empty() && !m_stopped; --folders) {
        std::string folder = std::move(m_walk.front());
        m_walk.pop_front();
        // The watch is added before the folder is read, so a subfolder created in between shows up
        // in the listing, as an event, or both, and is not missed.
        if (!folder.empty()) AddOne(folder);
        const std::string path = folder.empty() ? m_root : m_root + "/" + folder;
        DIR* dir = ::opendir(path.c_str());
        if (!dir) continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            bool isDir = entry->d_type == DT_DIR;
            // Some file systems do not fill in the type. lstat does not follow links, so a link to
            // a folder is still not taken for one.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                const std::string child = path + "/" + entry->d_name;
                isDir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir) m_walk.push_back(Join(folder, entry->d_name));
        }
        ::closedir(dir);
    }
    m_walking = !m_walk.empty();
}

// Drops a tree from both the pending walk and the watch map. removeWatches is true for a tree
// moved away, whose folders still exist and would keep sending events; for a deleted folder the
// kernel removes the watch itself.
void DirectoryWatch::ForgetTree(const std::string& relative, bool removeWatches) {
    for (auto it = m_walk.begin(); it != m_walk.end();)
        it = IsUnder(*it, relative) && !relative.empty() ? m_walk.erase(it) : it + 1;
    for (auto it = m_paths.begin(); it != m_paths.end();) {
        if (it->first != m_rootWatch && IsUnder(it->second, relative)) {
            if (removeWatches) ::inotify_rm_watch(m_inotify, it->first);
            it = m_paths.erase(it);
        } else {
            ++it;
        }
    }
}

// A watch follows the folder and not its name, so after a rename only the stored paths change:
// from "a" to "b", "a/x" becomes "b" + "/x".
void DirectoryWatch::RenameTree(const std::string& from, const std::string& to) {
    for (std::string& folder : m_walk)
        if (IsUnder(folder, from)) folder = to + folder.substr(from.size());
    for (auto& [wd, path] : m_paths)
        if (wd != m_rootWatch && IsUnder(path, from)) path = to + path.substr(from.size());
}

void DirectoryWatch::FlushPendingMove(std::vector<DirectoryChange>& out) {
    if (!m_pending.active) return;
    // The name left the tree: gone, as far as this watch can tell.
    out.push_back({DirectoryAction::Removed, m_pending.name});
    if (m_pending.isDirectory) ForgetTree(m_pending.name, true);
    m_pending = PendingMove();
}

// Turns one event into zero or more changes. False means that the root's own watch has ended and
// the watching with it.
bool DirectoryWatch::Handle(const void* raw, std::vector<DirectoryChange>& out) {
    inotify_event e;
    std::memcpy(&e, raw, sizeof e);
    if (e.mask & IN_Q_OVERFLOW) {
        // The kernel's queue overflowed: those changes are lost, as a full buffer loses them.
        FlushPendingMove(out);
        return true;
    }
    // The kernel sends this as the last event of a watch, after which the descriptor means nothing
    // and its entry must go.
    if (e.mask & IN_IGNORED) {
        if (e.wd == m_rootWatch) {
            FlushPendingMove(out);
            return false;
        }
        m_paths.erase(e.wd);
        return true;
    }
    auto it = m_paths.find(e.wd);
    // Late events of a watch already dropped, and events about a watched folder itself.
    if (it == m_paths.end() || e.len == 0) return true;
    const char* rawName = static_cast<const char*>(raw) + sizeof(inotify_event);
    // The kernel pads names with null bytes and e.len counts the padding, so strnlen finds the
    // real end.
    const std::string name = Join(it->second, std::string(rawName, ::strnlen(rawName, e.len)));
    const bool isDir = (e.mask & IN_ISDIR) != 0;

    if (e.mask & IN_MOVED_TO) {
        // The kernel gives both halves of one rename the same cookie. Without a matching first
        // half, the name came from outside the watched folders and counts as added.
        if (m_pending.active && m_pending.cookie == e.cookie) {
            out.push_back({DirectoryAction::RenamedOldName, m_pending.name});
            out.push_back({DirectoryAction::RenamedNewName, name});
            if (m_pending.isDirectory) RenameTree(m_pending.name, name);
            m_pending = PendingMove();
        } else {
            FlushPendingMove(out);
            out.push_back({DirectoryAction::Added, name});
            if (isDir) AddTree(name);
        }
        return true;
    }
    // Any other event shows that the held half has no partner next in the queue, so its removal is
    // reported first and the changes stay in order.
    FlushPendingMove(out);
    if (e.mask & IN_MOVED_FROM) {
        m_pending.cookie = e.cookie;
        m_pending.name = name;
        m_pending.isDirectory = isDir;
        m_pending.active = true;
    } else if (e.mask & IN_CREATE) {
        out.push_back({DirectoryAction::Added, name});
        if (isDir) AddTree(name);
    } else if (e.mask & IN_DELETE) {
        out.push_back({DirectoryAction::Removed, name});
        if (isDir) ForgetTree(name, false);
    } else if (e.mask & IN_MODIFY) {
        out.push_back({DirectoryAction::Modified, name});
    }
    return true;
}

// Reads until the non-blocking queue is empty, which is the normal, true result. False means a
// read error, a malformed event or the end of the root's watch.
bool DirectoryWatch::Drain(std::vector<DirectoryChange>& out) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return false;
        std::size_t offset = 0;
        const std::size_t size = static_cast<std::size_t>(n);
        while (size - offset >= sizeof(inotify_event)) {
            inotify_event e;
            std::memcpy(&e, buffer + offset, sizeof e);
            if (e.len > size - offset - sizeof(inotify_event)) return false;
            if (!Handle(buffer + offset, out)) return false;
            // An event is its header plus e.len bytes of name, so the next one starts right after
            // both.
            offset += sizeof(inotify_event) + e.len;
        }
    }
}

// Appends changes to out and returns true when there are some or the time is up; a negative
// timeout waits without limit. False means stopped, not open, or failed.
bool DirectoryWatch::Wait(std::vector<DirectoryChange>& out, int timeoutMs) {
    if (m_stopped || m_inotify < 0) return false;
    // What Open left of the tree; its changes meanwhile wait in the kernel's queue.
    Walk(static_cast<std::size_t>(-1));
    if (m_stopped) return false;
    using Clock = std::chrono::steady_clock;
    // The caller's list may already hold entries, so only growth beyond this size counts as news.
    const std::size_t before = out.size();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // A held rename half shortens even an endless wait, so that a poll without events can
        // flush it below.
        if (m_pending.active && (wait < 0 || wait > kMovePairMs)) wait = kMovePairMs;
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        int r = ::poll(fds, 2, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (m_stopped || fds[0].revents != 0) return false;
        if (r > 0) {
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
            if (!Drain(out)) return false;
        } else if (m_pending.active) {
            FlushPendingMove(out);
        }
        // Returning now could split a rename over two calls, so the loop runs again until the held
        // half is paired or flushed, even past the deadline.
        if (m_pending.active) continue;
        if (out.size() > before) return true;
        if (timeoutMs >= 0 && Clock::now() >= deadline) return true;
    }
}

} // namespace port::os
