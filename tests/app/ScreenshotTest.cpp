/*
 * Drives a screenshot from key press to JPEG on disk. OnUpdate takes the key's state each frame
 * and, on a new press, arms the first free numbered path. CaptureBeforePresent then spends that
 * path on the frame just drawn, and failures come back as texts through the sink given at
 * construction. The press is counted in an AppState passed in by the caller, so Screenshot objects
 * that share one also share the press, and a release must come before the next press. The last
 * test forks off a process with no room for another thread and checks the error box's fallback to
 * stderr.
 */
#include "app/Screenshot.h"
#include "app/AppState.h"
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "tests/app/DemoFiles.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace {

using TestSupport::TempDir;
using TestSupport::WriteBytes;

// The sink keeps a pointer to this object, so a Reports must stay in place and outlive each
// Screenshot that was given its sink.
struct Reports {
    std::vector<std::string> texts;
    Screenshot::Report Sink() {
        return [this](const char* text) { texts.emplace_back(text); };
    }
};

TEST(Screenshot, NamesFillGapsAndStopAtTheLastNumber) {
    TempDir dir;
    auto exists = Screenshot::PathExists;
    EXPECT_EQ(Screenshot::FindFreeName(dir.Path(), exists), dir.Path() + "/00001.jpg");
    for (const char* name : {"00001.jpg", "00003.jpg"})
        ASSERT_TRUE(WriteBytes(dir.File(name), {1}));
    // With 1 and 3 taken the gap at 2 wins; once 2 is filled, the search passes 3 and gives 4.
    EXPECT_EQ(Screenshot::FindFreeName(dir.Path(), exists), dir.Path() + "/00002.jpg");
    ASSERT_TRUE(WriteBytes(dir.File("00002.jpg"), {1}));
    EXPECT_EQ(Screenshot::FindFreeName(dir.Path(), exists), dir.Path() + "/00004.jpg");

    // Calls every path but one taken, so the search runs through the whole range without creating
    // files.
    auto allBut = [](std::string free) {
        return [free](const std::string& path) { return path != free; };
    };
    EXPECT_EQ(Screenshot::FindFreeName("ss", allBut("ss/99999.jpg")), "ss/99999.jpg");
    // The only free name lies one past the last number, so the search ends with an empty string.
    EXPECT_EQ(Screenshot::FindFreeName("ss", allBut("ss/100000.jpg")), "");
}

TEST(Screenshot, OnePicturePerPressAndTheErrorsOfThePart) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("ss").c_str(), 0755), 0);
    ASSERT_TRUE(WriteBytes(dir.File("ss/00001.jpg"), {1}));
    Reports reports;
    Screenshot shot(dir.File("ss"), reports.Sink());
    AppState state;

    shot.OnUpdate(state, true);
    ASSERT_TRUE(shot.Pending());
    EXPECT_EQ(shot.PendingPath(), dir.File("ss/00002.jpg"));
    // One press and five held updates make six counted frames.
    for (int i = 0; i < 5; ++i)
        shot.OnUpdate(state, true); // held
    EXPECT_EQ(state.printScreenFrames, 6);
    shot.OnUpdate(state, false);
    EXPECT_EQ(state.printScreenFrames, 0);
    EXPECT_TRUE(reports.texts.empty());

    // Every name taken: the message, once per press, and nothing armed.
    Screenshot full(dir.File("ss"), reports.Sink(), [](const std::string&) { return true; });
    full.OnUpdate(state, true);
    // The key is still down, so this second update adds no second message.
    full.OnUpdate(state, true);
    EXPECT_FALSE(full.Pending());
    EXPECT_EQ(reports.texts, (std::vector<std::string>{Screenshot::kNoNumberLeft}));

    // No folder, or a file where the folder should be.
    reports.texts.clear();
    ASSERT_TRUE(WriteBytes(dir.File("file"), {1}));
    for (const char* folder : {"missing", "file"}) {
        Screenshot none(dir.File(folder), reports.Sink());
        // Ends the press left in the shared state by the previous object; otherwise the next
        // update would count as a held key.
        none.OnUpdate(state, false);
        none.OnUpdate(state, true);
        EXPECT_FALSE(none.Pending());
    }
    EXPECT_EQ(reports.texts,
              (std::vector<std::string>{Screenshot::kNoFolder, Screenshot::kNoFolder}));
    EXPECT_EQ(Screenshot::kNoFolder, std::string("画像保存先ディレクトリが存在しません。"));
    EXPECT_EQ(Screenshot::kNoNumberLeft,
              std::string("保存できるスクリーンショットは99999までです。"));
}

TEST(Screenshot, CapturesTheFrameBeforeItIsPresented) {
    TestSupport::HeadlessDevice device(64, 48);
    ASSERT_TRUE(device.Ok());
    Mise::CMiseDX_VLCommon graphics(device.Device(), nullptr);
    TestSupport::GameFolder dir;
    Reports reports;
    Screenshot shot(dir.Path(), reports.Sink());
    AppState state;
    EXPECT_FALSE(shot.CaptureBeforePresent(graphics)) << "nothing armed";

    shot.OnUpdate(state, true);
    graphics.BeginScene();
    graphics.Clear(0, nullptr, port::d3d9::D3DCLEAR_TARGET, 0xFF2040C0, 1, 0);
    // Covers the top left quarter of the 64x48 frame, leaving the clear colour elsewhere.
    graphics.FillRect(0, 0, 32, 24, 0xFFF0F0F0);
    graphics.EndScene();
    ASSERT_TRUE(shot.CaptureBeforePresent(graphics));
    EXPECT_FALSE(shot.Pending()) << "one capture per press";
    EXPECT_TRUE(reports.texts.empty());

    int w = 0, h = 0;
    auto px = AppTest::DecodeJpeg(dir.File("00001.jpg"), w, h);
    ASSERT_EQ(w, 64);
    ASSERT_EQ(h, 48);
    // Pixels are indexed as y * width + x: (10, 10) lies in the rectangle, (50, 40) outside it.
    // JPEG is lossy, hence a tolerance instead of equality.
    EXPECT_LE(AppTest::ColourDistance(px[10 * 64 + 10], 0xF0F0F0), 12);
    EXPECT_LE(AppTest::ColourDistance(px[40 * 64 + 50], 0x2040C0), 12);

    // A back buffer that cannot be copied (here: off the render thread) is reported and no
    // file is written.
    shot.OnUpdate(state, false);
    shot.OnUpdate(state, true);
    ASSERT_EQ(shot.PendingPath(), dir.File("00002.jpg"));
    // Starts as true so that false can only come from the call; the join makes the read below
    // race-free.
    bool captured = true;
    std::thread([&] { captured = shot.CaptureBeforePresent(graphics); }).join();
    EXPECT_FALSE(captured);
    EXPECT_EQ(reports.texts, (std::vector<std::string>{Screenshot::kNoBackBuffer}));
    EXPECT_FALSE(Screenshot::PathExists(dir.File("00002.jpg")));

    // A full disk: the capture fails without ending the program and leaves no file, so the
    // next press, with room again, takes the same number.
    shot.OnUpdate(state, false);
    shot.OnUpdate(state, true);
    ASSERT_EQ(shot.PendingPath(), dir.File("00002.jpg"));
    {
        // Caps file size at 256 bytes for this block only, so the later capture has room again.
        TestSupport::FileSizeLimit limit(256);
        EXPECT_FALSE(shot.CaptureBeforePresent(graphics));
    }
    EXPECT_EQ(TestSupport::FolderNames(dir.Path()), (std::vector<std::string>{"00001.jpg"}));
    shot.OnUpdate(state, false);
    shot.OnUpdate(state, true);
    ASSERT_EQ(shot.PendingPath(), dir.File("00002.jpg"));
    EXPECT_TRUE(shot.CaptureBeforePresent(graphics));
    EXPECT_EQ(TestSupport::FolderNames(dir.Path()),
              (std::vector<std::string>{"00001.jpg", "00002.jpg"}));
}

// The error of a press, shown where no thread can be had for its box (here: a user held to the
// threads it has): the program goes on and the text reaches the console.
void ShowErrorHeldToTheThreadsItHas() {
    // The thread limit counts per user, so a user ID derived from the process ID, such as 61321
    // for 4321, avoids sharing the count. The group changes first, because it can't be changed
    // once root is given up.
    const uid_t user = static_cast<uid_t>(61000 + getpid() % 4000);
    if (setresgid(user, user, user) != 0 || setresuid(user, user, user) != 0) _exit(2);
    std::error_code ec;
    // Each entry in this folder is one thread of the process. A limit equal to their number
    // refuses the next one.
    const auto held = static_cast<rlim_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task", ec), {}));
    const rlimit limit{held, held};
    if (ec || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
    Screenshot::ShowError(Screenshot::kNoFolder);
    std::fflush(stderr);
    // Without the leak check's thread of its own, which the limit would refuse.
    _exit(0);
}

TEST(ScreenshotDeathTest, AnErrorWithoutAThreadForItsBoxIsSaidAndTheGameGoesOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "holding a user to a thread limit needs root, whose threads it ignores";
    // This style runs the test binary afresh for the child, so the child doesn't inherit a fork of
    // a threaded parent. The user change and the limit end with it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Anchored at both ends, so the message must be all that reaches stderr. Exit codes 2 and 3
    // mark a failed setup and can't pass for 0.
    EXPECT_EXIT(ShowErrorHeldToTheThreadsItHas(), ::testing::ExitedWithCode(0),
                std::string("^kst: the message box thread could not be started \\(Resource "
                            "temporarily unavailable\\); the box is not shown: ") +
                    Screenshot::kNoFolder + "\n$");
}

} // namespace
