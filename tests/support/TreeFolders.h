#pragma once
// The source and build trees under test. ctest hands every test program their paths in
// KST_SOURCE_DIR and KST_BINARY_DIR; a program started by hand may lack them.
#include <gtest/gtest.h>

#include <string>

namespace TestSupport {

// The folder the variable names; empty when it is not set.
std::string TreeFolder(const char* variable);
inline std::string SourceTree() {
    return TreeFolder("KST_SOURCE_DIR");
}
inline std::string BuildTree() {
    return TreeFolder("KST_BINARY_DIR");
}

// Why a test that reads the trees cannot run here (the variables not set); empty when it can.
std::string MissingTrees();

} // namespace TestSupport

// The first statement of a test (or of its fixture's SetUp) that reads the source or build
// tree: without the variables the test is skipped, saying which to set, instead of failing.
#define KST_SKIP_WITHOUT_TREES()                                                                   \
    do {                                                                                           \
        const std::string kstMissingTrees = ::TestSupport::MissingTrees();                         \
        if (!kstMissingTrees.empty()) GTEST_SKIP() << kstMissingTrees;                             \
    } while (false)
