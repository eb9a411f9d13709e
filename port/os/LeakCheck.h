#pragma once
// The leak checker of a sanitizer build, asked to look at the process now instead of only at its
// exit. Builds without one answer that they have none and do nothing.

namespace port::os {

// Whether this build has one.
bool LeakCheckerPresent();

// Looks now: true when it found memory that nothing reaches, which it has reported on stderr;
// false without a leak checker. It can be asked again.
bool LeakCheckFindsLeaks();

// The check the process would make as it exits, made now instead: a leak ends the process with
// the checker's exit code, and no check is made at the exit.
void CheckForLeaksInsteadOfAtExit();

} // namespace port::os
