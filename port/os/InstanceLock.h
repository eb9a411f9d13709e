#pragma once

#include <string>

namespace port::os {

// A named lock that keeps a second copy of the program out: an exclusive flock on the file
// NAME in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp). The kernel drops the lock
// when the process ends, however it ends, so a crashed copy never locks the next one out.
class InstanceLock {
public:
    enum class Result {
        Acquired,       // this process now holds the lock
        AlreadyRunning, // another process holds it
        Unavailable,    // the lock file could not be opened; nothing is held
    };

    // Takes the lock and keeps it for the rest of the process: the descriptor is never
    // closed and is not inherited by programs this process starts.
    static Result Acquire(const std::string& name);

    // Where Acquire puts the lock file NAME.
    static std::string LockFilePath(const std::string& name);

    // The lock NAME for one folder: NAME followed by the folder's device and inode numbers, so
    // every path to one folder gives one lock and other folders give others; NAME alone when
    // the folder cannot be read.
    static std::string FolderLockName(const std::string& name, const std::string& folder);
};

} // namespace port::os
