#include "port/os/LeakCheck.h"

// Part of the sanitizer runtimes that check for leaks; weak so that a build without one still
// links.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace port::os {

bool LeakCheckerPresent() {
    return __lsan_do_recoverable_leak_check != nullptr;
}

bool LeakCheckFindsLeaks() {
    return LeakCheckerPresent() && __lsan_do_recoverable_leak_check() != 0;
}

void CheckForLeaksInsteadOfAtExit() {
    if (__lsan_do_leak_check) __lsan_do_leak_check();
}

} // namespace port::os
