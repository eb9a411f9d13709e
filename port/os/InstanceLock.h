#pragma once

#include <string>

namespace port::os {

// The lock that keeps a second copy of the program out of one game folder: an exclusive flock
// on the folder itself. Every path to the folder (through links, `..`, another mount of it)
// reaches the same lock, whatever the environment of each launch, and no file is made for it,
// so nothing can be planted in its place. The kernel drops the lock when the process ends,
// however it ends, so a crashed copy never locks the next one out. Copies in other folders run
// side by side.
class InstanceLock {
public:
    enum class Result {
        Acquired,       // this process now holds the lock
        AlreadyRunning, // another process holds it
        Unavailable,    // no lock could be taken; nothing is held
    };

    // Takes the lock on `folder` and keeps it for the rest of the process: the descriptor is
    // never closed and is not inherited by programs this process starts. When Unavailable, the
    // system's reason is in *whyNot.
    static Result Acquire(const std::string& folder, std::string* whyNot = nullptr);
};

} // namespace port::os
