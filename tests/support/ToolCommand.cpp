/*
 * Finds programs, ends child processes and runs shell commands for tests. RunTool builds a quoted
 * path into the build tree and hands the line to RunCommand, which collects the output through
 * popen and then the exit status. EndChild and KillChild reap the child and set the caller's pid
 * to -1, so repeating either does nothing.
 */
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace TestSupport {

bool IsOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The last entry has no colon after it, so the loop ends only once start is past the end:
    // "/usr/bin:/bin" has 13 characters, its entries start at 0 and 9, and start then becomes 14.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void EndChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    pid_t ended = 0;
    for (int i = 0; i < 3000 && (ended = waitpid(pid, nullptr, WNOHANG)) == 0; ++i)
        usleep(10000);
    if (ended == 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    pid = -1;
}

void KillChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    // A signal can interrupt the wait; without another try the child would stay unreaped.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ToolResult RunCommand(const std::string& command) {
    ToolResult r{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    for (;;) {
        r.out.append(buf, std::fread(buf, 1, sizeof buf, pipe));
        if (std::feof(pipe)) break;
        if (std::ferror(pipe)) {
            // A signal that lands in the read ends it early: the tool has more to say.
            if (errno != EINTR) break;
            std::clearerr(pipe);
        }
    }
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

ToolResult RunTool(const std::string& tool, const std::string& args, bool withErrors) {
    return RunCommand(ShellQuote(BuildTree() + "/bin/" + tool) + " " + args +
                      (withErrors ? " 2>&1" : " 2>/dev/null"));
}

} // namespace TestSupport
