#pragma once
// Users and groups of a test's own, as a team that shares a machine has them: numbers no account
// of the machine uses, given to files and processes by a test that runs as root (no entry in the
// machine's user list is needed for that).
//
// Such a user reaches nothing of the tree the tests were built in: the clone may lie in root's
// home or in a private temporary folder. What a program run as that user needs from the tree
// (the program itself, the sanitizers' suppression files) is handed over as a copy in a folder
// of this test program's own that every user may enter.
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// An id of this test program's own for a user or a group (`which`: 0, 1, 2, ... for as many as
// it needs); different test programs running side by side get different ones.
unsigned IdOfItsOwn(unsigned which);

// The command that runs the rest of its line as `user`, with `group` as its own group and
// `groups` as the other groups it is a member of, without any privilege of root. The sanitizer
// settings this test program runs under go with it, each file they name as a copy the user can
// read.
std::vector<std::string> AsUser(uid_t user, gid_t group, const std::vector<gid_t>& groups = {});

// The same as one line for a shell, ending in a space.
std::string AsUserCommand(uid_t user, gid_t group, const std::vector<gid_t>& groups = {});

// A copy of the program at `path` that every user may run, made once for each path.
std::string ReachableProgram(const std::string& path);

} // namespace TestSupport
