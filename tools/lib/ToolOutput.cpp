#include "tools/lib/ToolOutput.h"

#include "platform/files/ReplaceFileContents.h"

#include <csignal>

namespace Tools {

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why,
                mode_t mode) {
    return VL4::ReplaceDiskFile(path, bytes.data(), bytes.size(), why, mode);
}

void FailWritesPastTheFileSizeLimit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace Tools
