#include "tests/app/KstGameTest.h"

#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TreeFolders.h"

namespace AppTest {

void KstGameTest::SetUp() {
    KST_SKIP_WITHOUT_TREES();
    ASSERT_TRUE(PrepareKst(game_.Path(), runtime_.Path()));
    ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game_.File("kst.pub")));
}

void KstGameTest::WritePackage(const std::string& script,
                               const std::map<std::string, std::vector<std::uint8_t>>& files) {
    std::string error;
    ASSERT_TRUE(WriteBootPackage(game_.File("kst.pak"), script, files, &error)) << error;
}

} // namespace AppTest
