#include "port/os/ThreadStart.h"

#include <cstdio>

namespace port::os {

void SayThreadRefused(std::string_view what, std::string_view why, std::string_view instead) {
    std::string line = "kst: ";
    line.append(what).append(" could not be started (").append(why).append(")");
    if (!instead.empty()) line.append("; ").append(instead);
    line += '\n';
    // One write, so that lines of threads refused at once do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace port::os
