#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace TestSupport {

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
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
