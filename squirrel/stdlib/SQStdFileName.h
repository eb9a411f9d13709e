// Shared by the standard library parts that take a file name from a script.
#pragma once

#include "squirrel.h"

#include <string>

namespace sqstd {

// The name the system opens for the file a script names, as the host maps it
// (sqstd_pushfilename); false when the name reaches no file. Every route that takes a name
// opens, checks and changes this one, so that they all reach the same file.
bool SystemFileName(HSQUIRRELVM v, const SQChar* name, std::string& out);

} // namespace sqstd
