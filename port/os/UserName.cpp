/*
 * Finds the name of the process's effective user, first in the password database and then in the
 * environment, and copies it to the caller's buffer in code page 932. A call with a null buffer
 * only reports the size to allocate.
 */
#include "port/os/UserName.h"

#include "port/os/CodePage.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace port::os {
namespace {

std::string AccountName() {
    std::vector<char> scratch(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A zero return alone is not enough: for a user that is not listed the call succeeds and
    // leaves found null.
    if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    // Containers often run as a user the password database does not list.
    for (const char* var : {"USER", "LOGNAME"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return {};
}

} // namespace

bool GetUserNameA(char* buffer, std::uint32_t* size) {
    if (!size) return false;
    std::string name;
    Utf8ToCp932(AccountName(), &name, BadText::Mark);
    if (name.empty()) return false;
    std::uint32_t needed = static_cast<std::uint32_t>(name.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        return false;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return true;
}

} // namespace port::os
