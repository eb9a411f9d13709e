/*
 * Builds throwaway file systems through system calls and command-line tools, and reports what
 * stands in the way as text instead of throwing it. WithOwnMounts comes first: the mounts made
 * inside its body land in that thread's namespace, and the programs started there inherit it.
 * ExfatMount goes step by step from image file to loop device to mount, and its destructor undoes
 * as many steps as were reached.
 */
#include "tests/support/OwnMounts.h"

#include "tests/support/ToolCommand.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace TestSupport {

std::string WithOwnMounts(const std::function<void()>& body) {
    std::string why;
    std::thread thread([&] {
        // Without CLONE_NEWNS applied to a separate thread, the calling thread would stay in the
        // new namespace, as unshare moves only the thread that calls it.
        if (::unshare(CLONE_NEWNS) != 0) {
            why = std::string("this machine gives no namespace of its own to a test (unshare: ") +
                  std::strerror(errno) + ")";
            return;
        }
        // A new namespace starts with copies of the mounts and keeps their sharing, so on a
        // machine where / is shared, mounts made by body would spread back out. MS_REC covers the
        // mounts below / as well.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("the mounts cannot be made private (mount: ") + std::strerror(errno) +
                  ")";
            return;
        }
        body();
    });
    // The join makes it sound for the thread to use why and body by reference.
    thread.join();
    return why;
}

std::string MountSmallFileSystem(const std::string& folder, std::size_t bytes) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
        return std::string("no small file system can be mounted here (mount: ") +
               std::strerror(errno) + ")";
    return {};
}

bool FillFileSystem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(1 << 16, 'f');
    // A failed write halves the block, from 65536 down to 1 and then 0, which ends the loop. A
    // successful one keeps the size and tries again.
    for (std::size_t size = block.size(); size > 0;) {
        if (::write(fd, block.data(), size) < 0) {
            if (errno == EINTR) continue;
            size /= 2; // the last few bytes too
        }
    }
    ::close(fd);
    return true;
}

ExfatMount::ExfatMount(const std::string& image, const std::string& folder) : m_folder(folder) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        m_missing = "no /dev/fuse to mount a FUSE file system with";
        return;
    }
    if (RunCommand("command -v mount.exfat-fuse mkfs.exfat losetup >/dev/null").status != 0) {
        m_missing = "exfat-fuse, exfatprogs or losetup is not installed";
        return;
    }
    std::filesystem::create_directories(folder);
    if (RunCommand("truncate -s 256M " + ShellQuote(image) + " && mkfs.exfat " + ShellQuote(image) +
                   " >/dev/null 2>&1")
            .status != 0) {
        m_missing = "mkfs.exfat made no exFAT file system";
        return;
    }
    const ToolResult loop = RunCommand("losetup -f --show " + ShellQuote(image) + " 2>/dev/null");
    // A usable answer has at least one character and its newline.
    if (loop.status != 0 || loop.out.size() < 2) {
        m_missing = "no loop device to hold an exFAT file system";
        return;
    }
    // Set before the mount is tried, so the destructor gives the loop device back even when
    // mounting fails.
    m_device = loop.out.substr(0, loop.out.find('\n'));
    // Over whatever the folder holds, which the stick hides while it is mounted.
    if (RunCommand("mount.exfat-fuse -o nonempty " + ShellQuote(m_device) + " " +
                   ShellQuote(folder) + " >/dev/null 2>&1")
            .status != 0) {
        m_missing = "exfat-fuse could not mount a file system here";
        return;
    }
    m_mounted = true;
}

ExfatMount::~ExfatMount() {
    // The driver ends with its mount; the loop device is given back after it. A mount still in
    // use (a program of the test that did not end) goes as soon as it is no longer.
    if (m_mounted && ::umount(m_folder.c_str()) != 0) ::umount2(m_folder.c_str(), MNT_DETACH);
    if (!m_device.empty()) RunCommand("losetup -d " + ShellQuote(m_device) + " 2>/dev/null");
}

} // namespace TestSupport
