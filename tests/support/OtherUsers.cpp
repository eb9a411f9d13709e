#include "tests/support/OtherUsers.h"

#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace TestSupport {

namespace {

// The folder every user may enter, removed with what it holds as the test program ends.
class ReachableFolder {
public:
    ReachableFolder() {
        if (::chmod(m_dir.Path().c_str(), 0755) != 0)
            throw std::runtime_error("cannot open " + m_dir.Path() + " to every user");
    }

    // A copy of `path` with `mode`, made once; copies of files of the same name are kept apart.
    std::string CopyOf(const std::string& path, mode_t mode) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_copies.find(path);
        if (found != m_copies.end()) return found->second;
        const std::string folder = m_dir.File(std::to_string(m_copies.size()));
        const std::string copy = folder + "/" + std::filesystem::path(path).filename().string();
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(path, copy);
        if (::chmod(folder.c_str(), 0755) != 0 || ::chmod(copy.c_str(), mode) != 0)
            throw std::runtime_error("cannot open " + copy + " to every user");
        return m_copies[path] = copy;
    }

private:
    TempDir m_dir;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_copies;
};

ReachableFolder& Reachable() {
    static ReachableFolder folder;
    return folder;
}

// A sanitizer's options (name=value pairs apart by colons) with every suppressions file a copy
// that every user may read.
std::string WithReachableFiles(const std::string& options) {
    static const std::string kKey = "suppressions=";
    std::string out;
    for (std::size_t at = 0; at <= options.size();) {
        std::size_t end = options.find(':', at);
        if (end == std::string::npos) end = options.size();
        std::string option = options.substr(at, end - at);
        if (option.rfind(kKey, 0) == 0 && option.size() > kKey.size())
            option = kKey + Reachable().CopyOf(option.substr(kKey.size()), 0644);
        out += (out.empty() && at == 0 ? "" : ":") + option;
        at = end + 1;
    }
    return out;
}

} // namespace

unsigned IdOfItsOwn(unsigned which) {
    // Apart from the users that the start tests hold to a thread limit (61000 and up), whose
    // threads must be all the limit counts.
    return 66000u + unsigned(::getpid() % 4000) * 4u + which;
}

std::vector<std::string> AsUser(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                        "--regid=" + std::to_string(group)};
    if (groups.empty()) {
        command.push_back("--clear-groups");
    } else {
        std::string list;
        for (gid_t g : groups)
            list += (list.empty() ? "" : ",") + std::to_string(g);
        command.push_back("--groups=" + list);
    }
    command.push_back("--");
    std::vector<std::string> settings;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value && std::string(value).find("suppressions=") != std::string::npos)
            settings.push_back(std::string(name) + "=" + WithReachableFiles(value));
    }
    if (!settings.empty()) {
        command.push_back("/usr/bin/env");
        command.insert(command.end(), settings.begin(), settings.end());
    }
    return command;
}

std::string AsUserCommand(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
    std::string line;
    for (const std::string& part : AsUser(user, group, groups))
        line += ShellQuote(part) + " ";
    return line;
}

std::string ReachableProgram(const std::string& path) {
    return Reachable().CopyOf(path, 0755);
}

} // namespace TestSupport
