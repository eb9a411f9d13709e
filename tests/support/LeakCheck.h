#pragma once

namespace TestSupport {

// The leak checker of a sanitizer build, asked to look at the process now instead of only at
// its exit. Whether this build has one:
bool LeakCheckerPresent();
// Looks now: true when it found memory that nothing reaches, which it has reported on stderr;
// false without a leak checker.
bool LeakCheckFindsLeaks();

} // namespace TestSupport
