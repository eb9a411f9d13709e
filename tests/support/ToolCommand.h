#pragma once
// Runs one of the built command-line tools for tests that drive them as a user would.
#include <string>

namespace TestSupport {

struct ToolResult {
    int status; // the exit status, -1 when the tool did not exit normally
    std::string out;
};

// The text as one single-quoted shell word.
std::string ShellQuote(const std::string& text);

// Runs a shell command line; out holds what it wrote to its standard output.
ToolResult RunCommand(const std::string& command);

// Runs bin/<tool> of the build tree (KST_BINARY_DIR: tests that run tools skip without it) with
// the arguments, which the caller quotes; out holds its standard output, and its errors too when
// withErrors.
ToolResult RunTool(const std::string& tool, const std::string& args, bool withErrors);

} // namespace TestSupport
