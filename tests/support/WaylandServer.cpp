/*
 * Starts weston as a child process on an X server that already runs, and returns from the
 * constructor once its socket accepts a connection or the reason for failure is in why_. The
 * runtime folder ties the parts together: it holds the log and the socket, and the child gets it
 * as XDG_RUNTIME_DIR. name_ is set only after a connection has succeeded, so it stays empty on
 * each failure path. End goes through EndChild, which leaves pid_ at -1, so the destructor may
 * follow an explicit End.
 */
#include "tests/support/WaylandServer.h"

#include "tests/support/ToolCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TestSupport {
namespace {

// Whether a client can connect to the Unix socket at `path` now.
bool TakesClients(const std::string& path) {
    sockaddr_un address{};
    // The path and its terminating zero must both fit in sun_path; a longer one could not be
    // connected to.
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The socket file can exist before anyone listens on it, so only a successful connect counts.
    // The connection is dropped at once.
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

WaylandServer::WaylandServer(const XServer& x, int width, int height) {
    if (!IsOnPath("weston")) {
        why_ = "weston is not installed (scripts/install-deps.sh installs it)";
        return;
    }
    if (!x.Why().empty()) {
        why_ = "no X server to show weston on: " + x.Why();
        return;
    }
    // A runtime folder is the user's alone.
    chmod(runtime_.Path().c_str(), 0700);
    const std::string log = runtime_.File("weston.log");
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_.Path(), "DISPLAY=" + x.Name()};
    // The test program's own values of these three are left out: the first two are replaced above,
    // and WAYLAND_DISPLAY would name another compositor.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*e, "DISPLAY=", 8) != 0 &&
            std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    // envp points into the strings of env, so env must not change from here until the spawn.
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The kiosk shell starts no helper clients of its own.
    std::vector<std::string> args = {"weston",       "--backend=x11-backend.so",
                                     "--use-pixman", "--shell=kiosk-shell.so",
                                     "--socket=wl",  "--idle-time=0",
                                     "--no-config"};
    // A size is passed only when both numbers are positive; one alone is ignored.
    if (width > 0 && height > 0) {
        args.push_back("--width=" + std::to_string(width));
        args.push_back("--height=" + std::to_string(height));
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, "weston", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        why_ = std::string("weston could not be started: ") + std::strerror(rc);
        return;
    }
    // The name must match --socket above, which weston resolves inside XDG_RUNTIME_DIR.
    const std::string socket = runtime_.File("wl");
    // Generous: a compositor on two busy cores starts slowly; one that fails ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!TakesClients(socket)) {
        // This wait has already reaped the child, so pid_ is cleared: a later End must not signal
        // a number the system may have given to another process.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            why_ = "weston did not start (its log: " + log + ")";
            return;
        }
        if (std::chrono::steady_clock::now() >= until) {
            why_ = "weston did not take clients within a minute";
            End();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    name_ = socket;
}

WaylandServer::~WaylandServer() {
    // The body runs before the members are destroyed, so weston has ended before runtime_ goes.
    End();
}

void WaylandServer::End() {
    EndChild(pid_);
}

} // namespace TestSupport
