/*
 * Reads the tree folders from the environment and words the reason for skipping a test that lacks
 * them.
 */
#include "tests/support/TreeFolders.h"

#include <cstdlib>

namespace TestSupport {

std::string TreeFolder(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

std::string MissingTrees() {
    std::string missing;
    // A variable set to nothing counts as missing too. With both missing the text starts
    // "KST_SOURCE_DIR and KST_BINARY_DIR".
    for (const char* variable : {"KST_SOURCE_DIR", "KST_BINARY_DIR"})
        if (TreeFolder(variable).empty())
            missing += (missing.empty() ? "" : " and ") + std::string(variable);
    if (missing.empty()) return "";
    return missing +
           " not set: this test reads the source and build trees; run it through ctest, "
           "or set KST_SOURCE_DIR to the source tree and KST_BINARY_DIR to the build tree";
}

} // namespace TestSupport
