/*
 * Runs bash on a fresh pseudo-terminal and gathers what it prints. The constructor opens the
 * master side, spawns the shell on the slave side and last starts a thread that appends whatever
 * arrives on the master to shown_. Type writes to the same master from the caller's thread, while
 * Shown copies the text under the lock the thread appends under. Closing has a fixed order: raise
 * closing_, join the thread, close the descriptor, and, in the destructor, wait for the shell.
 */
#include "tests/support/TerminalShell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

TerminalShell::TerminalShell(const std::vector<std::string>& environment) {
    // O_CLOEXEC keeps the master out of the shell: a copy held there would keep the terminal alive
    // after Close.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        why_ = std::string("no pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    const char* slave = ptsname(master_);
    if (!slave) {
        why_ = "no pseudo-terminal name";
        return;
    }
    const std::string slavePath = slave;
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string arg0 = "bash", norc = "--norc", noprofile = "--noprofile", interactive = "-i";
    char* argv[] = {arg0.data(), norc.data(), noprofile.data(), interactive.data(), nullptr};

    // A session of its own, whose first terminal opened becomes its controlling terminal.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // Blocked and ignored signals pass through a spawn, so the shell's mask is emptied and the
    // signals below go back to their defaults, whatever the test program has set.
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGTTOU, SIGTTIN, SIGTSTP, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, slavePath.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    // posix_spawn returns the error number instead of setting errno, so the message below is made
    // from rc.
    const int rc = posix_spawn(&shell_, "/bin/bash", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        shell_ = -1;
        why_ = std::string("bash could not be started: ") + std::strerror(rc);
        return;
    }
    reader_ = std::thread([this] { Read(); });
}

TerminalShell::~TerminalShell() {
    Close();
    if (shell_ > 0) {
        // A shell that outlives its terminal is not left behind.
        pid_t ended = 0;
        // At most 500 looks 10 ms apart, about five seconds, before SIGKILL.
        for (int i = 0; i < 500 && (ended = waitpid(shell_, nullptr, WNOHANG)) == 0; ++i)
            usleep(10000);
        if (ended == 0 && kill(shell_, SIGKILL) == 0) waitpid(shell_, nullptr, 0);
    }
}

void TerminalShell::Read() {
    char buffer[4096];
    while (!closing_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit lets the loop see closing_ soon even when the shell is silent, which
        // bounds the join in Close.
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            std::lock_guard hold(lock_);
            shown_.append(buffer, std::size_t(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            // No side opened the terminal yet, or none is left: look again later.
            usleep(10000);
        }
    }
}

bool TerminalShell::Type(const std::string& line) {
    if (master_ < 0 || closing_) return false;
    const std::string text = line + "\n";
    // A partial write counts as a failure; the rest is not sent.
    return write(master_, text.data(), text.size()) == ssize_t(text.size());
}

std::string TerminalShell::Shown() const {
    std::lock_guard hold(lock_);
    return shown_;
}

void TerminalShell::Close() {
    closing_ = true;
    // The thread still uses master_, so it must be gone before the descriptor is closed. A second
    // call finds nothing to join and master_ at -1.
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
}

} // namespace TestSupport
