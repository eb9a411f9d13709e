/*
 * Checks the window wrapper largely by asking SDL for the size, flags, title and id behind its
 * handle. The fixture calls Init before and Shutdown after each window test, and the windows are
 * local to the test bodies, so they are gone before Shutdown runs. The message box test uses no
 * fixture and compares what reached stderr.
 */
#include "port/os/Window.h"
#include "port/os/Desktop.h"
#include "port/os/MessageBox.h"
#include "port/os/MessageQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using port::os::Window;

class WindowTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no window is created without
    // SDL; TearDown still runs.
    void SetUp() override { ASSERT_TRUE(port::os::Init()) << SDL_GetError(); }
    void TearDown() override { port::os::Shutdown(); }
};

TEST_F(WindowTest, OpensWithTheClientSizeAFixedFrameAndAUtf8Title) {
    auto window = Window::Create("Kestrel \x91\xcc\x8c\xb1\x94\xc5", 1280, 720);
    ASSERT_TRUE(window) << SDL_GetError();
    int w = 0, h = 0;
    SDL_GetWindowSize(window->Handle(), &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    Uint32 flags = SDL_GetWindowFlags(window->Handle());
    EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_TRUE(flags & SDL_WINDOW_OPENGL);
    EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
    EXPECT_STREQ(SDL_GetWindowTitle(window->Handle()), "Kestrel 体験版");
    EXPECT_FALSE(window->IsFullScreen());
    EXPECT_FALSE(window->IsMinimized());
    // SDL finds the window by its id, which shows that Id and Handle refer to the same window.
    EXPECT_EQ(SDL_GetWindowFromID(window->Id()), window->Handle());

    window->SetTitle("\x83\x51\x81\x5B\x83\x80");
    EXPECT_STREQ(SDL_GetWindowTitle(window->Handle()), "ゲーム");
}

TEST_F(WindowTest, BadSizeGivesNoWindow) {
    EXPECT_FALSE(Window::Create("x", 0, 720));
    EXPECT_FALSE(Window::Create("x", 1280, -1));
}

TEST_F(WindowTest, DestroyHidesTheWindowButKeepsItForAnotherThreadsDrawing) {
    auto window = Window::Create("x", 64, 32);
    ASSERT_TRUE(window);
    window->Destroy();
    EXPECT_TRUE(window->IsDestroyed());
    EXPECT_FALSE(SDL_GetWindowFlags(window->Handle()) & SDL_WINDOW_SHOWN);
    // SDL still resolves the id after Destroy, so the SDL window exists and a thread that is
    // drawing keeps a valid handle.
    EXPECT_EQ(SDL_GetWindowFromID(window->Id()), window->Handle());
    window->Destroy(); // twice is harmless
    EXPECT_TRUE(window->IsDestroyed());
}

TEST_F(WindowTest, PointerShowsAndHides) {
    auto window = Window::Create("x", 64, 32);
    ASSERT_TRUE(window);
    port::os::HidePointer();
    EXPECT_FALSE(port::os::IsPointerShown());
    port::os::ShowPointer();
    EXPECT_TRUE(port::os::IsPointerShown());
    port::os::HidePointer();
    EXPECT_FALSE(port::os::IsPointerShown());
    // Leaves the pointer shown, as the state belongs to the process and not to the window.
    port::os::ShowPointer();
}

TEST(MessageBoxTest, WithoutADisplayTheMessageGoesToStderrFromAnyThread) {
    // CTest runs us on the offscreen driver: there is no display to show a box on.
    ::testing::internal::CaptureStderr();
    port::os::ShowMessageBox("Error", "ゲームが既に起動しています。", port::os::MessageIcon::Error);
    std::thread other([] {
        port::os::ShowMessageBox("エラー", "画像保存先ディレクトリが存在しません。",
                                 port::os::MessageIcon::Error);
    });
    // The join must come before the captured text is read, or the second message might be missing;
    // it also fixes the order of the two lines.
    other.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: ゲームが既に起動しています。\n"
                   "エラー: 画像保存先ディレクトリが存在しません。\n");
}

} // namespace
