#include "tests/support/OtherUsers.h"

#include "tests/support/ToolCommand.h"

#include <unistd.h>

namespace TestSupport {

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
    return command;
}

std::string AsUserCommand(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
    std::string line;
    for (const std::string& part : AsUser(user, group, groups))
        line += ShellQuote(part) + " ";
    return line;
}

} // namespace TestSupport
