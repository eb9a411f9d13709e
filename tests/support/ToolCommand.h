#pragma once
// Runs one of the built command-line tools for tests that drive them as a user would.
#include <string>
#include <sys/types.h>

namespace TestSupport {

struct ToolResult {
    int status; // the exit status, -1 when the tool did not exit normally
    std::string out;
};

// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

// Whether `program` is an executable in one of the folders PATH names.
bool IsOnPath(const std::string& program);

// Ends the test's child `pid` (a server it started) as a session's end does, with SIGTERM, then
// SIGKILL when it has not ended within half a minute, and reaps it; `pid` becomes -1.
void EndChild(pid_t& pid);
// Kills the test's child `pid` at once, as a crash ends it (stopped or not), and reaps it; `pid`
// becomes -1.
void KillChild(pid_t& pid);

// Runs a shell command line; out holds what it wrote to its standard output.
ToolResult RunCommand(const std::string& command);

// Runs bin/<tool> of the build tree (KST_BINARY_DIR: tests that run tools skip without it) with
// the arguments, which the caller quotes; out holds its standard output, and its errors too when
// withErrors.
ToolResult RunTool(const std::string& tool, const std::string& args, bool withErrors);

} // namespace TestSupport
