#pragma once
// An interactive shell on a terminal of the test's own (a pseudo-terminal), as a terminal window
// runs one: the test types lines into it, reads what it shows, and closes the terminal as the
// user closes the window.

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace TestSupport {

class TerminalShell {
public:
    // Starts bash, interactive and without start-up files, as the leader of a session whose
    // controlling terminal is the new one, with exactly the environment given (NAME=VALUE).
    explicit TerminalShell(const std::vector<std::string>& environment);
    // Closes the terminal if it is still open, and reaps the shell.
    ~TerminalShell();
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    // Empty once the shell runs; else why it does not.
    const std::string& Why() const { return why_; }
    pid_t ShellPid() const { return shell_; }

    // Types `line` and Enter.
    bool Type(const std::string& line);
    // Everything the terminal has shown so far.
    std::string Shown() const;
    // Closes the terminal, as closing its window does: the kernel hangs it up.
    void Close();

private:
    void Read();

    std::string why_;
    int master_ = -1;
    pid_t shell_ = -1;
    std::atomic<bool> closing_{false};
    std::thread reader_;
    mutable std::mutex lock_;
    std::string shown_;
};

} // namespace TestSupport
