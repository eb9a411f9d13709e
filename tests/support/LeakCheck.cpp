#include "tests/support/LeakCheck.h"

// Part of the sanitizer runtimes that check for leaks; weak so that a build without one still
// links.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace TestSupport {

bool LeakCheckerPresent() {
    return __lsan_do_recoverable_leak_check != nullptr;
}

bool LeakCheckFindsLeaks() {
    return LeakCheckerPresent() && __lsan_do_recoverable_leak_check() != 0;
}

} // namespace TestSupport
