#pragma once

// The standard regex header, for every file of ours that matches patterns. GCC 12 reports
// uninitialised reads inside libstdc++'s own regex compiler at -O1 and above (its temporaries,
// not our values); the warning is silenced for that header alone, so it stays on for our code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
