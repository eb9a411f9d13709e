#pragma once

#include "tools/lib/PackageKeyPair.h"

namespace TestSupport {

// A throwaway 512-bit key pair made once per test program; never written outside a test's
// temporary folder.
const Tools::PackageKeyPair& TestPackageKey();

} // namespace TestSupport
