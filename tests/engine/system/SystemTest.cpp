// The System: found through the VM's service list from any script thread, release of script
// handles before and after Shutdown, input queries, the instance slot.
#include "SystemTestSupport.h"

#include "engine/system/Object.h"
#include "mise/script/ScriptAPI.h"
#include "platform/input/IME.h"

namespace {

using systemtest::FakeInput;
using systemtest::ScriptFixture;

// These tests check what native code can reach through a script VM while a System is bound to it,
// and what is left once the System is shut down. BindScriptTable puts the System on a list of
// services that hangs from the VM's foreign pointer, and Shutdown takes it off again. Tests that
// bind therefore also call Shutdown before the VM is closed. The input test at the end needs no VM
// and gives the System a fake device directly.
class SystemTest : public ScriptFixture {};

// v is the VM of the calling script thread, which need not be the main one, so the lookup starts
// from wherever the script runs. Returning 1 tells Squirrel that one result is on the stack.
SQInteger HasSystem(HSQUIRRELVM v) {
    sq_pushbool(v, Tarn::FindSystem(v) ? SQTrue : SQFalse);
    return 1;
}

TEST_F(SystemTest, NativeOnAScriptThreadFindsTheSystemPastNodesOfOtherTypes) {
    // Two services of other types registered first.
    int other1 = 0, other2 = 0;
    // The nodes live in this stack frame while the VM's list points at them, so both must be
    // removed before the test ends.
    Sqrat::ServiceNode n1{nullptr, &other1, &typeid(int)};
    Sqrat::ServiceNode n2{nullptr, &other2, &typeid(double)};
    Sqrat::AppendService(vm, &n1);
    Sqrat::AppendService(vm, &n2);

    // A thread made before the System was bound must see it too.
    ASSERT_EQ(Run("function Probe() { return hasSystem(); }"
                  "early <- newthread(Probe);"),
              "");
    // Probe is already compiled, but Squirrel looks hasSystem up in the root table when the call
    // runs, so registering it now is early enough.
    Sqrat::RootTable(vm).SquirrelFunc("hasSystem", &HasSystem);
    auto system = BindSystem();
    EXPECT_EQ(Tarn::FindSystem(vm), system.get());
    // The head is still the first node: the System joined behind it, and the lookup had to walk
    // past both other services.
    EXPECT_EQ(sq_getforeignptr(vm), &n1);
    ASSERT_EQ(Run("a <- early.call(); b <- newthread(Probe).call();"), "");
    EXPECT_TRUE(Get<bool>("a"));
    EXPECT_TRUE(Get<bool>("b"));

    // Shutdown unlinks only the System's own node.
    system->Shutdown();
    EXPECT_EQ(Tarn::FindSystem(vm), nullptr);
    EXPECT_EQ(Sqrat::FindService(vm, typeid(double)), &other2);
    ASSERT_EQ(Run("c <- newthread(Probe).call();"), "");
    EXPECT_FALSE(Get<bool>("c"));
    Sqrat::RemoveService(vm, &other1, typeid(int));
    Sqrat::RemoveService(vm, &other2, typeid(double));
    EXPECT_EQ(sq_getforeignptr(vm), nullptr);
}

TEST_F(SystemTest, DocumentAPIJoinsBehindTheSystemAndLeavesBeforeIt) {
    auto system = BindSystem();
    Mise::ScriptAPI api;
    api.Bind(Sqrat::Table(vm));
    EXPECT_EQ(Tarn::FindSystem(vm), system.get());
    EXPECT_EQ(Sqrat::FindService(vm, typeid(Mise::ScriptAPI)), &api);
    // Exit order: the document API is released, then the System shuts down.
    api.Release();
    EXPECT_EQ(Tarn::FindSystem(vm), system.get());
    system->Shutdown();
    EXPECT_EQ(sq_getforeignptr(vm), nullptr);
}

TEST_F(SystemTest, BindingRegistersTheEngineScriptAPIAndClasses) {
    auto system = BindSystem();
    // A missing slot raises a script error, which Run returns as text, so an empty result shows
    // that both names exist. Taking the type of Update avoids calling it.
    ASSERT_EQ(Run("v <- tarn.Vector3(); n <- typeof tarn.Update;"), "");
    EXPECT_EQ(Get<std::string>("n"), "function");
    system->Shutdown();
}

TEST_F(SystemTest, NoSystemInAnUnboundVM) {
    auto system = Tarn::System::Create();
    EXPECT_EQ(Tarn::FindSystem(vm), nullptr);
    EXPECT_EQ(Tarn::FindSystem(nullptr), nullptr);
    Tarn::Object object(vm);
    EXPECT_EQ(object.system, nullptr);
}

TEST_F(SystemTest, EngineObjectFindsItsSystemFromTheVM) {
    auto system = BindSystem();
    Tarn::Object object(vm);
    EXPECT_EQ(object.system, system.get());
    system->Shutdown();
}

// Release operations: live from BindScriptTable to Shutdown, forget-only before and after.
TEST_F(SystemTest, ReleaseOfScriptHandlesBeforeBindingWhileBoundAndAfterShutdown) {
    ASSERT_EQ(Run("t <- {}; function F() {}"), "");
    Sqrat::Object table = Global("t");
    const SQUnsignedInteger base = sq_getrefcount(vm, &table.GetObject());

    auto system = Tarn::System::Create();
    {
        // Before binding: forget only, the VM is not touched.
        HSQOBJECT raw = table.GetObject();
        sq_addref(vm, &raw);
        system->ReleaseScriptHandle(raw);
        EXPECT_EQ(raw._type, OT_NULL);
        EXPECT_EQ(sq_getrefcount(vm, &table.GetObject()), base + 1);
        // The forgotten handle left its reference behind, at base + 1. It is given back by hand so
        // that the bound case starts from base again.
        sq_release(vm, &table.GetObject());
        table = Global("t");
    }

    Sqrat::Table tarn(vm);
    Sqrat::RootTable(vm).Bind("tarn", tarn);
    system->BindScriptTable(tarn);
    {
        HSQOBJECT raw = table.GetObject();
        sq_addref(vm, &raw);
        system->ReleaseScriptHandle(raw);
        EXPECT_EQ(sq_getrefcount(vm, &table.GetObject()), base);
        EXPECT_EQ(raw._type, OT_NULL);

        // Live object and function handles are left to their own destructors.
        Sqrat::Object copy = table;
        system->ReleaseScriptObject(copy);
        EXPECT_EQ(copy.GetObject()._type, OT_TABLE);
        Sqrat::Function fn(tarn, Global("F"));
        system->ReleaseScriptFunction(fn);
        EXPECT_FALSE(fn.IsNull());
    }

    // Objects that outlive the VM hold handles past Shutdown.
    Sqrat::Object kept = table;
    Sqrat::Function keptFn(tarn, Global("F"));
    HSQOBJECT keptRaw = table.GetObject();
    sq_addref(vm, &keptRaw);
    // kept and keptRaw add one reference each. keptFn holds F and the tarn table, so it does not
    // count towards t.
    EXPECT_EQ(sq_getrefcount(vm, &table.GetObject()), base + 2);

    system->Shutdown();
    // The test's own handles have to go while the VM is open, as they release through it. CloseVM
    // then clears the fixture's pointer, so its destructor does not close the VM again.
    table.Release();
    tarn.Release();
    CloseVM();

    // Nothing below may touch the closed VM (the sanitizers would see it).
    system->ReleaseScriptObject(kept);
    EXPECT_TRUE(kept.IsNull());
    EXPECT_EQ(kept.GetVM(), nullptr);
    system->ReleaseScriptFunction(keptFn);
    EXPECT_TRUE(keptFn.IsNull());
    EXPECT_EQ(keptFn.GetEnv().GetVM(), nullptr);
    system->ReleaseScriptHandle(keptRaw);
    EXPECT_EQ(keptRaw._type, OT_NULL);
}

TEST_F(SystemTest, ShutdownReleasesDevicesAndIMEButKeepsTheThreadsUntilDestroyed) {
    auto system = BindSystem();
    auto input = std::make_shared<FakeInput>();
    system->SetInput(input);
    auto window = reinterpret_cast<Tarn::WindowHandle>(0x1234);
    system->CreateIME(window);
    system->SetWindowHandle(window);
    // Held weakly so that the test does not keep the IME alive itself; a shared pointer here would
    // stop it from expiring at Shutdown.
    std::weak_ptr<VL4::IME> ime = system->GetIME();
    EXPECT_EQ(VL4::IME::FromWindow(window), ime.lock().get());

    system->Shutdown();
    EXPECT_EQ(system->GetInput(), nullptr);
    EXPECT_TRUE(ime.expired());
    EXPECT_EQ(VL4::IME::FromWindow(window), nullptr);
    EXPECT_EQ(system->GetWindowHandle(), nullptr);
    EXPECT_TRUE(system->GetScriptTable().IsNull());
    // A System past Shutdown still updates, with nothing to fire.
    system->Update();
}

TEST_F(SystemTest, InstanceSlotOwnsTheSystem) {
    std::weak_ptr<Tarn::System> weak;
    {
        auto system = Tarn::System::Create();
        weak = system;
        EXPECT_EQ(Tarn::ISystem::SetInstance(system).get(), system.get());
        EXPECT_EQ(system->SharedFromThis().get(), system.get());
    }
    // The local pointer is gone, so the slot alone keeps the System alive. Setting null drops that
    // last reference.
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(Tarn::ISystem::SetInstance(nullptr), nullptr);
    EXPECT_TRUE(weak.expired());
}

TEST_F(SystemTest, RenderWithoutRendererDoesNothing) {
    auto system = BindSystem();
    system->Render();
    system->RenderByName("__RenderDefault");
    // Nothing is asserted: the test passes if the render calls return, both before this call and
    // after it was given null.
    system->CreateRenderer(system->GetScriptTable(), nullptr);
    system->Render();
    system->RenderByName("__RenderDefault");
    system->Shutdown();
}

// -----------------------------------------------------------------------------------------
// Input queries.

TEST(SystemInputTest, KeysJoystickAxesAndButtonsInTheirPrecedence) {
    auto system = Tarn::System::Create();
    EXPECT_EQ(system->GetPressedKey(), -1);
    EXPECT_EQ(system->GetMovedJoyAxis(), -1);
    EXPECT_EQ(system->GetPressedJoyButton(), -1);
    EXPECT_FALSE(system->IsKeyDown(1));

    auto input = std::make_shared<FakeInput>();
    system->SetInput(input);
    input->keys[0x30] = input->keys[0x10] = true;
    EXPECT_EQ(system->GetPressedKey(), 0x10);
    EXPECT_TRUE(system->IsKeyDown(0x30));
    EXPECT_TRUE(system->IsKeyDown(0x130)); // low 8 bits
    EXPECT_FALSE(system->IsPushKey(0x30));

    EXPECT_EQ(system->GetPressedJoyButton(), -1); // no joystick
    input->joystickCount = 2;
    EXPECT_EQ(system->GetMovedJoyAxis(), -1);
    EXPECT_EQ(system->GetPressedJoyButton(), -1);

    struct Case {
        const char* what;
        std::function<void(FakeInput&)> set;
        int axis, button;
    };
    // A reading of 400 counts as rest, while -501 is reported as axis 257 and as button 516. The
    // result does not say which joystick it came from: button 5 on the second one gives plain 5.
    // With a hat direction and button 0 held together, the button query answers 525, not 0.
    const Case cases[] = {
        {"small axis", [](FakeInput& in) { in.joysticks[0].x = 400; }, -1, -1},
        {"Y past 0.5", [](FakeInput& in) { in.joysticks[0].y = -501; }, 257, 516},
        {"second joystick only", [](FakeInput& in) { in.joysticks[1].rz = 900; }, 261, 520},
        {"lower index wins",
         [](FakeInput& in) {
             in.joysticks[0].rx = 800;
             in.joysticks[1].x = 800;
         },
         259, 518},
        {"direction before button 0",
         [](FakeInput& in) {
             in.joysticks[0].buttons[0] = 0x80;
             in.joysticks[0].hatX = 1;
         },
         262, 525},
        {"button only", [](FakeInput& in) { in.joysticks[1].buttons[5] = 0x80; }, -1, 5},
    };
    for (const Case& c : cases) {
        // Each case starts from rest; otherwise rx = 800 from the fourth case would still be set
        // when the hat is tried.
        input->joysticks = {};
        c.set(*input);
        EXPECT_EQ(system->GetMovedJoyAxis(), c.axis) << c.what;
        EXPECT_EQ(system->GetPressedJoyButton(), c.button) << c.what;
    }
}

} // namespace
