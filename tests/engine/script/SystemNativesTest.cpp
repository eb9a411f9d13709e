/*
 * Runs the natives of the script table against a real System with a fake input and compares what
 * scripts get back. The fixture hands the input to the System before binding it to the table, so a
 * script query goes from the native to the System and on to the fake. Tests set fields of the fake
 * or call the System directly, then list script expressions with their expected results. The order
 * of the rows matters, since many depend on the calls above them.
 */
#include "engine/script/GlobalNatives.h"
#include "engine/system/System.h"
#include "platform/input/IInput.h"
#include "platform/input/IME.h"
#include "tests/engine/script/NativeScriptTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using TestSupport::NativeScriptTest;

// Keys and pads as the test sets them; read from the tick thread and the game thread.
class FakeInput : public VL4::IInput, public std::enable_shared_from_this<FakeInput> {
public:
    // Compared with a code masked to 0..255, so -1 matches no key and means an idle keyboard.
    std::atomic<int> keyDown{-1};
    std::atomic<int> joysticks{0};
    // One state serves all pads: each valid index returns this same object. It is not atomic like
    // the two fields above, so set it before the queries that read it.
    VL4::JoystickState pad{};

    std::shared_ptr<IInput> SharedFromThis() override { return shared_from_this(); }
    bool Init(void*, void*) override { return true; }
    void Release() override {}
    void Update() override {}
    // Just the low byte of the code counts: 0x11E is the same key as 0x1E.
    bool IsKeyDown(int code) override { return (code & 0xFF) == keyDown; }
    std::string GetDeviceName(int) override { return "fake"; }
    int GetJoystickCount() override { return joysticks; }
    int GetButtonCount(int) override { return 32; }
    const VL4::JoystickState* GetJoystickState(int index) override {
        // An index outside 0..joysticks-1 gives null, which GetAnalog and GetDigital answer with 0
        // and false.
        return index >= 0 && index < joysticks ? &pad : nullptr;
    }
    const VL4::MouseState* GetMouseState(VL4::POINT*) override { return nullptr; }
    float GetAnalog(const VL4::JoystickState* s, int code) override {
        // An x of 900 reads as 0.9; the other axes stay at 0, so moving x gives one active axis.
        return s && code == VL4::KeyCode::AxisX ? s->x * 0.001f : 0.0f;
    }
    bool GetDigital(const VL4::JoystickState* s, int code) override {
        return s && code >= 0 && code < 32 && s->buttons[code];
    }
};

// A System bound to the script table, as boot binds it, with a fake input.
class SystemNatives : public NativeScriptTest {
protected:
    // The base runs first because the binding fills its script table; the input is in place before
    // scripts can reach the System.
    void SetUp() override {
        NativeScriptTest::SetUp();
        input = std::make_shared<FakeInput>();
        system = Tarn::System::Create();
        system->SetInput(input);
        system->BindScriptTable(tarn);
    }
    // The reverse of SetUp: the System goes before the base. A test may have shut it down already,
    // so Shutdown has to bear a second call.
    void TearDown() override {
        system->Shutdown();
        system.reset();
        NativeScriptTest::TearDown();
    }
    std::shared_ptr<FakeInput> input;
    std::shared_ptr<Tarn::System> system;
};

// The first loop looks the names up unqualified, the second with ::, which reads the root table.
TEST_F(SystemNatives, BindingTheSystemBindsEveryNative) {
    for (const char* name : {"CompileFile",
                             "CreateCSV",
                             "LoadCSVtoArray",
                             "LoadCSVtoTable",
                             "SaveCSV",
                             "LoadTable",
                             "LoadTableEx",
                             "SaveTable",
                             "GetRefCount",
                             "BindClass",
                             "Update",
                             "SetGlobalUpdateFunction",
                             "IsKeyDown",
                             "IsPushKey",
                             "GetKeyboardState",
                             "GetJoyNum",
                             "GetJoyAxisState",
                             "GetJoyButtonState",
                             "GetUserName",
                             "GetClipboardString",
                             "timeGetTime",
                             "GetPrivateProfileInt",
                             "GetPrivateProfileString",
                             "CreateDirectory",
                             "EnumFile",
                             "RegisterResourceDirectory",
                             "GetIMEState",
                             "BeginIME",
                             "EndIME",
                             "SetIMEText",
                             "SetIMECursor",
                             "IsFinishedIME"})
        EXPECT_EQ(Eval(std::string("typeof ") + name), "'function'") << name;
    for (const char* name : {"NewThread", "ShowCallStack"})
        EXPECT_EQ(Eval(std::string("typeof ::") + name), "'function'") << name;
}

// The counter shows which updates reached the function: 1 and 2 while it is set, still 2 after
// null removes it.
TEST_F(SystemNatives, UpdatesRunTheGlobalUpdateFunction) {
    Run("::calls <- 0; ::upd <- function() { ::calls++; };", Root());
    Check({
        {"SetGlobalUpdateFunction(::upd) == ::upd", "true"},
        {"Update()", "null"},
        {"::calls", "1"},
        {"Update()", "null"},
        {"::calls", "2"},
        {"SetGlobalUpdateFunction(null)", "null"},
        {"Update()", "null"},
        {"::calls", "2"},
        {"BindClass()", "null"},
    });
}

// A script thread runs on a VM handle of its own, so the native must find the System from there as
// well. Three pads differ from the default of 0, so the answer must come from this input.
TEST_F(SystemNatives, ThreadsFindTheSystemToo) {
    input->joysticks = 3;
    Run("::co <- ::NewThread(function() { return tarn.GetJoyNum(); }, 32);"
        "::got <- ::co.call();",
        Root());
    Check({{"::got", "3"}});
}

TEST_F(SystemNatives, InputQueriesAskTheSystemsInput) {
    input->keyDown = 0x1E;
    input->joysticks = 1;
    input->pad.x = 900;
    input->pad.buttons[4] = 1;
    Check({
        {"IsKeyDown(0x1E)", "true"},
        {"IsKeyDown(0x1F)", "false"},
        {"IsKeyDown()", "false"},
        {"IsPushKey(0x1E)", "false"},
        {"GetKeyboardState()", "30"},
        {"GetJoyNum()", "1"},
        {"GetJoyAxisState()", "256"},
        {"GetJoyButtonState()", "4"},
    });
    // With no key and no pad, the queries for a code answer -1, while the count of pads is a plain
    // 0.
    input->keyDown = -1;
    input->joysticks = 0;
    Check({{"GetKeyboardState()", "-1"}, {"GetJoyNum()", "0"}, {"GetJoyAxisState()", "-1"}});
}

TEST_F(SystemNatives, TextEntryGoesThroughTheSystemsIme) {
    Run("::t <- {};", Root());
    Check({{"IsFinishedIME()", "true"}, {"GetIMEState(::t)", "null"}, {"::t", "{}"}});
    // From here on an entry exists, and IsFinishedIME turns false even before BeginIME.
    system->CreateIME(nullptr);
    Check({
        {"IsFinishedIME()", "false"},
        {"BeginIME()", "null"},
        {"SetIMEText(\"ab\\x83\\x41\")", "null"},
        {"SetIMECursor(3)", "null"}, // inside the double-byte character: steps back
        {"GetIMEState(::t)", "null"},
        {"::t", "{attr=[],composition='',cursor=2,text='ab\x83\x41'}"},
        {"SetIMEText(12)", "null"}, // not a string: unchanged
        {"SetIMECursor(\"x\")", "null"},
        {"GetIMEState(::t)", "null"},
        {"::t.cursor", "2"},
        {"EndIME()", "null"},
        {"GetIMEState(::t)", "null"},
        {"::t.text", "'ab\x83\x41'"}, // the text stays after the entry ends
    });
    EXPECT_FALSE(system->GetIME()->IsRunning());
    // Ending an entry is not final: the same IME object can begin again.
    system->GetIME()->Begin(true, nullptr);
    EXPECT_TRUE(system->GetIME()->IsRunning());
}

// The natives stay in the table after the shutdown. Those that need the System raise an error a
// script can see; the others still answer.
TEST_F(SystemNatives, WithoutTheSystemOnlyItsNativesFail) {
    system->Shutdown();
    Check({
        {"Update()", "error: The engine system is not available."},
        {"IsKeyDown(1)", "error: The engine system is not available."},
        {"IsFinishedIME()", "error: The engine system is not available."},
        {"IsPushKey(1)", "false"},
        {"GetRefCount(5)", "0"},
        {"CreateDirectory(\"still\")", "true"},
    });
}

} // namespace
