// The shell booted, shut down and booted again in one process: the second boot's documents draw
// on the second boot's device, and nothing of the first device is used once it is gone.

#include "mise/graphics/IGraphics.h"
#include "port/input/InputHub.h"
#include "tests/app/DemoFiles.h"
#include "tests/app/InProcessShell.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(ShellRebootTest, ASecondBootDrawsItsDocumentsOnItsOwnDevice) {
    KST_SKIP_WITHOUT_TREES();
    TestSupport::TempDir game;
    AppTest::PackDemo(game.Path());
    // The title (a document: banner, nested badge, texts) for six updates and one match frame;
    // PrintScreen held across the third and fourth update takes one picture of it.
    AppTest::WriteDemoIni(game.Path(), 1, "title=6\r\n");
    std::filesystem::create_directory(game.File("ss"));
    for (int boot = 0; boot < 2; ++boot) {
        SCOPED_TRACE(testing::Message() << "boot " << boot + 1);
        AppTest::RunShellInProcess(game.Path(), [](int update) {
            if (update == 3 || update == 4)
                port::input::InputHub::Global()->HandleEvent(AppTest::PrintScreenKey(update == 3));
        });
        EXPECT_EQ(*Mise::GetGraphicsInstancePtr(), nullptr)
            << "the back end stays attached to a device that is gone";
    }

    std::vector<std::uint32_t> shots[2];
    for (int i = 0; i < 2; ++i) {
        int w = 0, h = 0;
        shots[i] = AppTest::DecodeJpeg(game.File("ss/0000" + std::to_string(i + 1) + ".jpg"), w, h);
        ASSERT_EQ(w, 1280) << "boot " << i + 1;
        ASSERT_EQ(h, 720) << "boot " << i + 1;
    }
    // The document's banner and badge, drawn by the documents' back end, in both pictures.
    const struct {
        const char* what;
        int x, y;
        std::uint32_t rgb;
    } marks[] = {{"banner", 300, 200, 0x701820}, {"badge", 596, 368, 0x2060C8}};
    for (const auto& m : marks)
        for (int i = 0; i < 2; ++i)
            EXPECT_LE(AppTest::ColourDistance(shots[i][std::size_t(m.y) * 1280 + std::size_t(m.x)],
                                              m.rgb),
                      40)
                << m.what << " in boot " << i + 1;
    // And the same picture from both boots.
    int worst = 0;
    for (std::size_t p = 0; p < shots[0].size(); ++p)
        worst = std::max(worst, AppTest::ColourDistance(shots[0][p], shots[1][p]));
    EXPECT_LE(worst, 8);
}

} // namespace
