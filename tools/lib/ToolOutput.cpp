/*
 * Writes a tool's output files and refuses a target that is one of its registered inputs.
 * KeepInput has to run before the write, because WriteBytes compares identities with the list as
 * it stands then. WriteBytesMakingFolders ends in WriteBytes, so the same check covers it.
 */
#include "tools/lib/ToolOutput.h"

#include "platform/files/FileIdentity.h"
#include "platform/files/ReplaceFileContents.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Tools {

namespace {

struct KeptInput {
    std::string path;
    std::string identity;
};

// A tool is one thread that reads its inputs, then writes: no lock.
std::vector<KeptInput>& KeptInputs() {
    static std::vector<KeptInput> inputs;
    return inputs;
}

} // namespace

void KeepInput(const std::string& path) {
    std::string identity = VL4::FileIdentity(path);
    // An empty identity is not kept, as it would match any output whose identity is empty too.
    if (!identity.empty()) KeptInputs().push_back({path, std::move(identity)});
}

bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why,
                mode_t mode) {
    if (!KeptInputs().empty()) {
        const std::string identity = VL4::FileIdentity(path);
        for (const KeptInput& input : KeptInputs())
            if (identity == input.identity) {
                if (why)
                    *why = "it reaches " + input.path +
                           ", the tool's own input: a tool never writes over its own input";
                return false;
            }
    }
    return VL4::ReplaceDiskFile(path, bytes.data(), bytes.size(), why, mode);
}

bool WriteBytesMakingFolders(const std::string& path, const std::vector<std::uint8_t>& bytes,
                             std::string* why) {
    namespace fs = std::filesystem;
    // The folders that are not there, the innermost first.
    std::vector<fs::path> missing;
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        struct stat info {};
        // lstat looks at a link itself, so a dangling link counts as present. For "a/b/c.bin" with
        // only "a" there, `missing` holds just "a/b".
        if (::lstat(folder.c_str(), &info) == 0 || errno != ENOENT) break;
        missing.push_back(folder);
        // The root is its own parent; without this the loop would not end.
        if (folder == folder.parent_path()) break;
    }
    std::vector<fs::path> made;
    // Removes the innermost folder first, since rmdir takes empty folders only.
    const auto takeBack = [&made] {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            ::rmdir(it->c_str());
    };
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            // Folders that another process made meanwhile give EEXIST and stay out of `made`, so
            // takeBack leaves them.
            made.push_back(*it);
        } else if (errno != EEXIST) {
            if (why)
                *why = "its folder " + it->string() + " cannot be made: " + std::strerror(errno);
            takeBack();
            return false;
        }
    }
    if (WriteBytes(path, bytes, why)) return true;
    takeBack();
    return false;
}

void FailWritesPastTheFileSizeLimit() {
    // By default this signal ends the process; ignored, the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace Tools
