#pragma once
// File systems a test makes for itself, as players and authors keep their files: a small one
// that fills up, and a case-insensitive one (an exFAT stick through its FUSE driver). They are
// mounted in a mount namespace of the test's own, which no other process of the machine sees.
#include <cstddef>
#include <functional>
#include <string>

namespace TestSupport {

// Runs body on a thread of its own in a mount namespace of its own, whose mounts reach neither
// the machine's nor come from it; the programs body starts share it. Empty when body ran, else
// why it could not.
std::string WithOwnMounts(const std::function<void()>& body);

// A file system of `bytes` bytes on folder (made when missing), in the calling thread's mount
// namespace. Empty when mounted, else why not.
std::string MountSmallFileSystem(const std::string& folder, std::size_t bytes);

// Takes every byte the file system of `path` has left, with a file there. False when the file
// could not be made.
bool FillFileSystem(const std::string& path);

// An exFAT file system, as on a USB stick, through the FUSE driver (exfat-fuse) on a loop device,
// mounted on a folder in the calling thread's mount namespace while it lives (hiding what the
// folder held until then). It compares names
// without regard to case, and gives each name its own inode number.
class ExfatMount {
public:
    // `image`: where the file that holds the file system is made; `folder`: where it is mounted.
    ExfatMount(const std::string& image, const std::string& folder);
    ~ExfatMount();
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    // Empty when mounted, else what the machine lacks.
    const std::string& Missing() const { return m_missing; }

private:
    std::string m_folder, m_device, m_missing;
    bool m_mounted = false;
};

} // namespace TestSupport
