#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace port::os {

// What happened to a name in a watched tree, numbered as Windows numbers its change records.
enum class DirectoryAction : int {
    Added = 1,
    Removed = 2,
    Modified = 3,
    RenamedOldName = 4,
    RenamedNewName = 5,
};

struct DirectoryChange {
    DirectoryAction action;
    // Relative to the watched folder, '/' separated, in the file system's own bytes (UTF-8).
    std::string name;
};

// Watches a folder and every folder below it through inotify: one watch per folder, folders
// created or moved in later are watched as they appear, and a move inside the tree comes out as
// an old-name/new-name pair (the kernel pairs the two halves by a cookie). A move out of the
// tree reports the name as removed, a move in as added.
//
// One thread waits; any thread may Stop, which wakes the waiter at once through an eventfd.
// Files made inside a brand-new folder before its watch is in place are not reported.
//
// Open watches the folder and only the first kOpenFolders folders of its tree, nearest first,
// so opening a huge tree costs its caller little; the first Wait watches the rest before it
// waits (changes in a folder not yet reached are not reported).
class DirectoryWatch {
public:
    static constexpr std::size_t kOpenFolders = 64;

    DirectoryWatch();
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Starts watching the folder at diskPath (a path for the file system, UTF-8). False when it
    // is not a folder or the kernel refuses; nothing is held then. Closes an earlier watch.
    bool Open(const std::string& diskPath);
    void Close();
    bool IsOpen() const { return m_inotify >= 0; }

    // Waits until changes arrive, appending them to out in the order they happened. timeoutMs
    // < 0 waits without limit; on a time-out the result is true with nothing appended. False
    // when Stop was called, the watched folder itself went away, or reading failed: the watch
    // is over then.
    bool Wait(std::vector<DirectoryChange>& out, int timeoutMs = -1);

    // Thread-safe: the current and every later Wait return false at once.
    void Stop();

    // Thread-safe: true while folders of the tree found by Open still wait to be watched.
    bool IsWalking() const { return m_walking; }

private:
    struct PendingMove {
        std::uint32_t cookie = 0;
        std::string name;
        bool isDirectory = false;
        bool active = false;
    };

    void AddTree(const std::string& relative);
    void AddOne(const std::string& relative);
    // Watches up to `folders` folders waiting in m_walk, each one's subfolders joining the end.
    void Walk(std::size_t folders);
    void ForgetTree(const std::string& relative, bool removeWatches);
    void RenameTree(const std::string& from, const std::string& to);
    // Reads every queued event; false when the watch is over.
    bool Drain(std::vector<DirectoryChange>& out);
    bool Handle(const void* event, std::vector<DirectoryChange>& out);
    void FlushPendingMove(std::vector<DirectoryChange>& out);

    int m_inotify = -1;
    int m_wake = -1;
    int m_rootWatch = -1;
    std::string m_root;
    std::unordered_map<int, std::string> m_paths; // watch -> folder relative to the root
    PendingMove m_pending;
    std::deque<std::string> m_walk; // folders (relative) to watch and list
    std::atomic<bool> m_walking{false};
    std::atomic<bool> m_stopped{false};
};

} // namespace port::os
