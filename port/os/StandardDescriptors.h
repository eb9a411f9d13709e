#pragma once

namespace port::os {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for reading, 1 and 2 for
// writing). A launcher that starts the program with them closed would otherwise hand them to the
// next files the program opens, and what it prints would land in those. Call it before anything
// else is opened; async-signal-safe, so it may run before the C++ run time is set up.
void OpenClosedStandardDescriptors();

} // namespace port::os
