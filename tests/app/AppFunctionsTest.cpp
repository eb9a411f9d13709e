// The shell's root-table functions and the script half of Alt+Enter, in a VM of their own.

#include "app/AppFunctions.h"
#include "app/AppState.h"
#include "engine/script/ScriptHost.h"
#include "tests/app/AppStateKeeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

class AppFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppState& app = GetAppState();
        app.quit = false;
        app.skipRender = false;
        app.fps = 0;
        app.updateCount = 0;
        vm_ = Tarn::CreateVM();
        RegisterAppFunctions(vm_);
    }
    void TearDown() override { sq_close(vm_); }

    // Runs the source as a function of the root table; the error text when it raised one.
    bool Run(const std::string& source, std::string* error = nullptr) {
        SQInteger top = sq_gettop(vm_);
        bool ok = SQ_SUCCEEDED(
            sq_compilebuffer(vm_, source.c_str(), SQInteger(source.size()), "test", SQTrue));
        if (ok) {
            sq_pushroottable(vm_);
            ok = SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
        }
        if (!ok && error) {
            sq_getlasterror(vm_);
            const SQChar* text = "";
            sq_tostring(vm_, -1);
            sq_getstring(vm_, -1, &text);
            *error = text;
        }
        sq_settop(vm_, top);
        return ok;
    }

    // The value of a root-table expression as an integer (-999 when it is not one).
    int Int(const std::string& expression) {
        Run("::__result <- (" + expression + ");");
        SQInteger top = sq_gettop(vm_);
        sq_pushroottable(vm_);
        sq_pushstring(vm_, "__result", -1);
        SQInteger value = -999;
        if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
            SQObjectType t = sq_gettype(vm_, -1);
            if (t == OT_INTEGER) sq_getinteger(vm_, -1, &value);
            if (t == OT_BOOL) {
                SQBool b;
                sq_getbool(vm_, -1, &b);
                value = b ? 1 : 0;
            }
        }
        sq_settop(vm_, top);
        return int(value);
    }

    AppTest::AppStateKeeper keep_;
    HSQUIRRELVM vm_ = nullptr;
};

TEST_F(AppFunctionsTest, EveryFunctionRefusesAWrongArgumentCount) {
    const char* calls[] = {
        "ExitGame(1)",
        "SetWindowMode(1280, 720, false, false)",
        "SetWindowMode(1280, 720, false, false, false, 1)",
        "SetWindowText()",
        "SetWindowText(\"a\", \"b\")",
        "GetFPS(0)",
        "GetCount(0)",
        "Sleep()",
        "SkipRender(true)",
        "GetResolution(1280)",
        "IsFullScreen(1)",
    };
    for (const char* call : calls) {
        std::string error;
        EXPECT_FALSE(Run(std::string(call) + ";", &error)) << call;
        EXPECT_EQ(error, "wrong number of parameters") << call;
    }
    EXPECT_FALSE(GetAppState().quit);
}

TEST_F(AppFunctionsTest, ArgumentsOfTheWrongTypeRaiseAnError) {
    const char* calls[] = {
        "SetWindowMode(\"wide\", 720, false, false, false)",
        "SetWindowText(12)",
        "Sleep(\"long\")",
        "GetResolution(null, [])",
    };
    for (const char* call : calls) {
        std::string error;
        EXPECT_FALSE(Run(std::string(call) + ";", &error)) << call;
        EXPECT_EQ(error.rfind("wrong type", 0), 0u) << call << ": " << error;
    }
}

TEST_F(AppFunctionsTest, FlagsAndCountersReachTheShell) {
    AppState& app = GetAppState();
    app.fps = 62;
    app.updateCount = 1234;
    EXPECT_EQ(Int("GetFPS()"), 62);
    EXPECT_EQ(Int("GetCount()"), 1234);
    // Without a graphics object the display is not full screen.
    EXPECT_EQ(Int("IsFullScreen()"), 0);
    // The window's focus is unknown to the boot script.
    EXPECT_EQ(Int("isActiveWindow"), 0);

    EXPECT_TRUE(Run("SkipRender();"));
    EXPECT_TRUE(app.skipRender);
    EXPECT_TRUE(Run("ExitGame();"));
    EXPECT_TRUE(app.quit);
}

TEST_F(AppFunctionsTest, SleepBlocksTheCallingThread) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Run("Sleep(30); Sleep(-5);"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(AppFunctionsTest, GetResolutionIgnoresASecondArgumentThatIsNoArray) {
    EXPECT_TRUE(Run("::modes <- {}; GetResolution(1280, ::modes);"));
    EXPECT_EQ(Int("::modes.len()"), 0);
    // No display session: no modes, and the array is left as it was.
    EXPECT_TRUE(Run("::list <- [7]; GetResolution(1280, ::list);"));
    EXPECT_EQ(Int("::list[0]"), 7);
}

// What Alt+Enter leaves for the scripts, by what they have set up.
TEST_F(AppFunctionsTest, WindowModeIsRecordedOnlyInAnExistingSlot) {
    struct Case {
        const char* setup;
        bool fullScreen;
        int mode;  // config_data.window_mode afterwards (-999: not an integer or absent)
        int saves; // SaveSystemConfig calls
    };
    const char* saver = "::saves <- 0; ::SaveSystemConfig <- function() { "
                        "if (this == getroottable()) ::saves++; };";
    const Case cases[] = {
        {"", true, -999, 0},                     // no config_data
        {"::config_data <- 3;", true, -999, 0},  // not a table
        {"::config_data <- {};", true, -999, 0}, // no slot
        {"::config_data <- {window_mode = null};", true, -999, 0},
        {"::config_data <- {window_mode = 0};", true, 1, 1},
        {"::config_data <- {window_mode = 1};", false, 0, 1},
        {"::config_data <- {window_mode = \"x\"};", true, 1, 1},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        ASSERT_TRUE(Run(std::string(saver) + c.setup)) << c.setup;
        StoreWindowMode(vm_, c.fullScreen);
        EXPECT_EQ(Int("::config_data.window_mode"), c.mode) << c.setup;
        EXPECT_EQ(Int("::saves"), c.saves) << c.setup;
    }
}

TEST_F(AppFunctionsTest, AFailingSaveIsContained) {
    const char* savers[] = {
        "",                                                      // none
        "::SaveSystemConfig <- null;",                           // null
        "::SaveSystemConfig <- function() { throw \"disk\"; };", // raises
        "::SaveSystemConfig <- function(a, b) {};",              // wants arguments
    };
    for (const char* saver : savers) {
        ASSERT_TRUE(Run(std::string("::config_data <- {window_mode = 0};") + saver)) << saver;
        SQInteger top = sq_gettop(vm_);
        StoreWindowMode(vm_, true);
        EXPECT_EQ(sq_gettop(vm_), top) << saver;
        EXPECT_EQ(Int("::config_data.window_mode"), 1) << saver;
    }
}

TEST_F(AppFunctionsTest, ActiveWindowFlagFollowsWhatTheShellStores) {
    StoreActiveWindow(vm_, true);
    EXPECT_EQ(Int("isActiveWindow"), 1);
    StoreActiveWindow(vm_, false);
    EXPECT_EQ(Int("isActiveWindow"), 0);
}

TEST(ModeLockSharedTest, TakenOncePerThreadAndReleasedByTheOuterHolder) {
    std::shared_mutex lock;
    {
        ModeLockShared outer(lock);
        // SetWindowMode inside the update: taking it again must not lock a second time.
        { ModeLockShared inner(lock); }
        std::atomic<bool> exclusive{false};
        std::thread other([&] { exclusive = lock.try_lock(); });
        other.join();
        EXPECT_FALSE(exclusive); // still held after the inner one went
    }
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

} // namespace
