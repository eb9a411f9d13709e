#pragma once
// The CPUs a test may run on, for tests that keep a thread or a child waiting for one.

namespace TestSupport {

// The first CPU this process may run on.
int FirstAllowedCpu();

} // namespace TestSupport
