// The network script classes as scripts see them: their methods and argument counts, their
// properties and callbacks, and a match played by scripts over the loopback address.
#include "engine/input/InputScriptClasses.h"
#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkScriptClasses.h"
#include "platform/net/UDP.h"

#include "tests/engine/system/SystemTestSupport.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs Squirrel snippets against the network node classes and checks the answers, from argument
// counts up to a whole match between two nodes. The fixture binds the engine system to the VM,
// hands it a fake keyboard, and registers the input classes and then the network classes in the
// `tarn` table. Tests pass script text to Run, which gives back the error text, empty on success,
// and read values through Eval. Objects live in root table slots such as `::server`, so one
// snippet can use what an earlier one made. The last test also needs repeated system updates,
// because its two nodes talk through real sockets.
class NetScriptClasses : public systemtest::ScriptFixture {
protected:
    NetScriptClasses() {
        system = BindSystem();
        system->SetInput(keyboard);
        Sqrat::Table tarn = Sqrat::RootTable(vm).GetSlot("tarn").Cast<Sqrat::Table>();
        Tarn::RegisterInputClasses(tarn);
        Tarn::RegisterNetworkClasses(tarn);
    }
    // The system shuts down while the VM is still open. The shared pointer itself is released only
    // after this body, when the VM has been closed.
    ~NetScriptClasses() override {
        system->Shutdown();
        CloseVM();
    }
    // Stores the expression in the root slot `__value` and reads it back as T. The parentheses let
    // a comparison or a conditional stand as one value. A script error is reported as a failure
    // but does not stop the test, and the slot may then still hold the value of an earlier call.
    template <class T = int> T Eval(const std::string& expression) {
        EXPECT_EQ(Run("::__value <- (" + expression + ");"), "");
        return Get<T>("__value");
    }

    // Shared with the system, so a key written here by a test is what the engine's input reads on
    // its next update.
    std::shared_ptr<systemtest::FakeInput> keyboard = std::make_shared<systemtest::FakeInput>();
    std::shared_ptr<Tarn::System> system;
};

TEST_F(NetScriptClasses, EveryMethodChecksItsArgumentCount) {
    struct Method {
        const char* name;
        // Arguments as a script writes them, without the implicit `this`.
        int arity;
        bool server;
        bool client;
    };
    const std::vector<Method> methods = {
        {"Init", 2, true, true},
        {"Connect", 3, false, true},
        {"Reconnect", 0, false, true},
        {"GetConnectState", 0, false, true},
        {"GetParentDelay", 0, false, true},
        {"GetChildDelay", 1, true, true},
        {"BeginSyncInput", 3, true, true},
        {"EndSyncInput", 0, true, true},
        {"SyncInput", 0, true, true},
        {"SetLocalInputDevice", 1, true, true},
        {"GetInputDelay", 1, true, true},
        {"SendToChild", 2, true, true},
        {"SendToChildSync", 2, true, true},
        {"SendToChildAsync", 3, true, true},
        {"SendToParent", 1, false, true},
        {"SendToParentSync", 1, false, true},
        {"SendToParentAsync", 2, false, true},
        {"BeginStreaming", 0, true, true},
        {"EndStreaming", 0, true, true},
        {"BeginStreamingPlay", 2, false, true},
        {"StreamingPlay", 0, false, true},
        {"DropInputPlayer", 1, true, false},
    };
    ASSERT_EQ(Run("::server <- tarn.NetworkServer(); ::client <- tarn.NetworkClient();"), "");
    for (const Method& m : methods) {
        for (const char* node : {"server", "client"}) {
            const bool bound = std::string(node) == "server" ? m.server : m.client;
            // A false flag is tested too: a parent-side method that turned up on the server would
            // fail here.
            EXPECT_EQ(Eval<bool>("\"" + std::string(m.name) + "\" in ::" + node), bound)
                << node << "." << m.name;
            // Calling a missing method raises a different error, so only bound ones go on to the
            // argument check.
            if (!bound) continue;
            std::string args;
            // The bound is inclusive, so the call has one argument too many: arity 0 gives "null",
            // arity 2 gives "null, null, null". The expected error is about the count, so the
            // nulls never reach the method. Calls with too few arguments are not tried.
            for (int i = 0; i <= m.arity; ++i)
                args += (i ? ", " : "") + std::string("null");
            EXPECT_EQ(Run(std::string("::") + node + "." + m.name + "(" + args + ");"),
                      "wrong number of parameters")
                << node << "." << m.name;
        }
    }
}

TEST_F(NetScriptClasses, NewNodesAnswerTheirDefaultsBeforeAndAfterInit) {
    ASSERT_EQ(Run("::client <- tarn.NetworkClient(); ::server <- tarn.NetworkServer();"), "");
    // State 1 is that of a client that has not connected; Init alone leaves it at 1, as the same
    // check below shows.
    EXPECT_EQ(Eval("::client.GetConnectState()"), 1);
    EXPECT_EQ(Eval("::client.GetParentDelay()"), 0);
    EXPECT_EQ(Eval("::server.GetChildDelay(0)"), 0);
    // Without a session the server's game runs freely; a client's waits for one.
    EXPECT_TRUE(Eval<bool>("::server.SyncInput()"));
    EXPECT_FALSE(Eval<bool>("::client.SyncInput()"));
    EXPECT_FALSE(Eval<bool>("::client.StreamingPlay()"));
    // There is no input session to stream yet, which is an answer of false and not a script error.
    EXPECT_FALSE(Eval<bool>("::server.BeginStreaming()"));
    EXPECT_TRUE(Eval<bool>("::server.EndSyncInput()"));
    EXPECT_TRUE(Eval<bool>("::client.Init(0, 0)"));
    EXPECT_EQ(Eval("::client.GetConnectState()"), 1);
    EXPECT_TRUE(Eval<bool>("::server.Init(0, 3)"));
    // With three children the valid indices are 0 to 2, so -1 and 3 lie just outside either end.
    // Both answer 0 and raise nothing.
    EXPECT_EQ(Eval("::server.GetChildDelay(-1)"), 0);
    EXPECT_EQ(Eval("::server.GetChildDelay(3)"), 0);
    EXPECT_TRUE(Eval<bool>("::server.table_this instanceof tarn.NetworkTableSrc"));
    EXPECT_EQ(Eval("::server.table_child.len()"), 3);
    EXPECT_TRUE(Eval<bool>("::server.table_child[2] instanceof tarn.NetworkTableDst"));
    EXPECT_TRUE(Eval<bool>("::client.table_parent instanceof tarn.NetworkTableDst"));
    EXPECT_EQ(Eval("::client.table_child.len()"), 0);
    // A server has no such property, so merely reading it must raise an error.
    EXPECT_NE(Run("::server.table_parent;"), "");
}

// A port outside 0..65535 or a negative child count is a node that cannot open: Init and
// Connect answer false, as for a port that cannot be bound, and a node keeps what it had.
TEST_F(NetScriptClasses, InitAndConnectAnswerFalseForArgumentsOutOfRange) {
    ASSERT_EQ(Run("::client <- tarn.NetworkClient(); ::server <- tarn.NetworkServer();"
                  "::fresh <- tarn.NetworkServer();"),
              "");
    // Both nodes are opened first, so that the checks after the loop can tell whether a refused
    // call disturbed them. `fresh` stays unopened.
    ASSERT_TRUE(Eval<bool>("::server.Init(0, 3) && ::client.Init(0, 0)"));
    // The values sit just past the limits or far outside them. Cut to 16 bits, 65536 would become
    // port 0 and 70000 would become 4464, so these cases also catch a check made after narrowing.
    for (const char* call :
         {"::server.Init(-1, 0)", "::server.Init(65536, 1)", "::server.Init(0x7fffffff, 1)",
          "::server.Init(0, -1)", "::client.Init(-0x80000000, 0)", "::client.Init(0, -5)",
          "::fresh.Init(70000, 2)", "::client.Connect(\"127.0.0.1\", -1, {})",
          "::client.Connect(\"127.0.0.1\", 65536, {})"}) {
        // The lambda makes the call once and joins type and value, so that only a real boolean
        // passes: an answer of 0 would read "integer 0".
        EXPECT_EQ(Eval<std::string>(std::string("(@(v) typeof v + \" \" + v)(") + call + ")"),
                  "bool false")
            << call;
    }
    // Still the three children of the accepted Init, not the 0 or 1 that refused calls asked for.
    EXPECT_EQ(Eval("::server.table_child.len()"), 3);
    EXPECT_TRUE(Eval<bool>("::server.table_this instanceof tarn.NetworkTableSrc"));
    EXPECT_EQ(Eval("::client.GetConnectState()"), 1);
    EXPECT_EQ(Eval<std::string>("typeof ::fresh.table_this"), "null");
    // What a script does with the answer.
    EXPECT_EQ(Eval<std::string>("::fresh.Init(-1, 1) ? \"open\" : \"refused\""), "refused");
}

TEST_F(NetScriptClasses, CallbackPropertiesHoldWhatScriptsGiveThem) {
    ASSERT_EQ(Run("::client <- tarn.NetworkClient(); ::server <- tarn.NetworkServer();"
                  "::f <- function(a) { return a; };"),
              "");
    for (const char* name : {"ConnectRequest", "DisconnectChild", "ReceiveFromChild", "InputStall",
                             "ConnectComplete", "ConnectReject", "DisconnectParent",
                             "ReceiveFromParent"}) {
        const std::string p = std::string("::client.") + name;
        EXPECT_EQ(Eval<std::string>("typeof " + p), "null") << name;
        ASSERT_EQ(Run(p + " = ::f;"), "") << name;
        EXPECT_TRUE(Eval<bool>(p + " == ::f")) << name;
        // The setter does not check types: a number is stored and read back like a function.
        ASSERT_EQ(Run(p + " = 5;"), "") << name;
        EXPECT_EQ(Eval(p), 5) << name;
    }
    for (const char* name : {"ConnectRequest", "DisconnectChild", "ReceiveFromChild", "InputStall"})
        EXPECT_EQ(Run(std::string("::server.") + name + " = ::f;"), "") << name;
    // These four concern a parent, which a server lacks, so assigning them raises an error.
    for (const char* name : {"ConnectComplete", "ConnectReject", "DisconnectParent",
                             "ReceiveFromParent"})
        EXPECT_NE(Run(std::string("::server.") + name + " = ::f;"), "") << name;
}

TEST_F(NetScriptClasses, SyncInputSessionGivesScriptsItsDevicesAndRecorder) {
    ASSERT_EQ(Run("::server <- tarn.NetworkServer(); ::server.Init(0, 1);"
                  "::pad <- tarn.InputSingle();"),
              "");
    // Player counts of 0 and 17 raise an error here, whereas Init answers false for a bad
    // argument.
    EXPECT_EQ(Run("::server.BeginSyncInput(::pad, 0, 0);"), "Invalid arguments.");
    EXPECT_EQ(Run("::server.BeginSyncInput(::pad, 17, 0);"), "Invalid arguments.");
    ASSERT_EQ(Run("::server.BeginSyncInput(::pad, 3, \"any value\");"), "");
    EXPECT_EQ(Eval("::server.device.len()"), 3);
    // Beginning again replaces the running session: the device array shrinks from 3 to 2.
    ASSERT_EQ(Run("::server.BeginSyncInput(::pad, 2, 0);"), "");
    EXPECT_EQ(Eval("::server.device.len()"), 2);
    EXPECT_TRUE(Eval<bool>("::server.device[1] instanceof tarn.InputSingle"));
    EXPECT_TRUE(Eval<bool>("::server.recorder instanceof tarn.InputRecorder"));
    EXPECT_EQ(Run("::server.SetLocalInputDevice(5);"), "");
    EXPECT_EQ(Eval("::server.GetInputDelay(0)"), 0);
    // Slot 0 is the server's own player and cannot be dropped. Slot 1 can be, even though no
    // client ever connected.
    EXPECT_FALSE(Eval<bool>("::server.DropInputPlayer(0)"));
    EXPECT_TRUE(Eval<bool>("::server.DropInputPlayer(1)"));
    EXPECT_TRUE(Eval<bool>("::server.BeginStreaming()"));
}

// Two script nodes on the loopback address: the server's player reads the keyboard, the
// client's reads nothing; both games see the same frames.
TEST_F(NetScriptClasses, ScriptsPlayAMatchOverTheLoopbackAddress) {
    // The name travels from the client's Connect table to `request`, then through `reply.welcome`
    // into `::joined`. Play updates the pad once and then runs the frames SyncInput allows,
    // stopping at 120. Each device gives one number per frame, b0 * 1000 + y, so button and axis
    // are compared together.
    ASSERT_EQ(Run(R"(
        ::server <- tarn.NetworkServer();
        ::client <- tarn.NetworkClient();
        ::server.ConnectRequest = function(slot, value, request, reply) {
            reply.welcome <- request.name;
            return true;
        };
        ::joined <- null;
        ::client.ConnectComplete = function(slot, value, reply) { ::joined = reply.welcome; };
        ::logs <- { server = [], client = [] };
        ::Play <- function(node, pad, log) {
            pad.Update();
            while (log.len() < 120 && node.SyncInput()) {
                local frame = [];
                foreach (d in node.device) {
                    d.Update();
                    frame.append(d.b0 * 1000 + d.y);
                }
                log.append(frame);
            }
        };
        ::serverPad <- tarn.InputSingle();
        ::clientPad <- tarn.InputSingle();
        ::clientPad.SetDeviceAssignDefault(-2);
    )"),
              "");
    ASSERT_TRUE(Eval<bool>("::server.Init(0, 2) && ::client.Init(0, 0)"));
    ASSERT_EQ(Run("::serverPort <- 0;"), "");
    // The server's port is what its transport bound.
    Tarn::NetworkServer* server = Sqrat::ClassType<Tarn::NetworkServer>::Find(
        vm, (sq_pushobject(vm, Global("server").GetObject()), -1));
    sq_pop(vm, 1);
    ASSERT_TRUE(server);
    auto udp = std::dynamic_pointer_cast<VL4::UDP>(server->GetTransport());
    ASSERT_TRUE(udp);
    ASSERT_TRUE(Eval<bool>("::client.Connect(\"127.0.0.1\", " +
                           std::to_string(udp->GetLocalPort()) + ", { name = \"kei\" })"));
    // Updates the system until `done` holds or ten seconds pass. `done` is called once more for
    // the return value, so it must bear being called again after it was true.
    auto pump = [&](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            system->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(pump([&] { return Eval<std::string>("typeof ::joined") == "string"; }));
    EXPECT_EQ(Eval<std::string>("::joined"), "kei");
    ASSERT_EQ(Run("::server.BeginSyncInput(::serverPad, 2, 0);"
                  "::client.BeginSyncInput(::clientPad, 2, 0);"),
              "");
    int tick = 0;
    // This condition also plays the game. The extra call by pump adds no frames, since Play stops
    // at 120.
    ASSERT_TRUE(pump([&] {
        // Z and the up arrow come and go on the server's keyboard.
        keyboard->keys[44] = (tick / 3) % 2 == 0;
        // The keys flip every 3 and every 7 ticks, so their combinations vary instead of moving in
        // step.
        keyboard->keys[200] = (tick / 7) % 2 == 0;
        ++tick;
        EXPECT_EQ(Run("::Play(::server, ::serverPad, ::logs.server);"
                      "::Play(::client, ::clientPad, ::logs.client);"),
                  "");
        return Eval("::logs.server.len()") == 120 && Eval("::logs.client.len()") == 120;
    }));
    int differing = 0, pressed = 0;
    for (int f = 0; f < 120; ++f)
        for (int s = 0; s < 2; ++s) {
            const std::string at = "[" + std::to_string(f) + "][" + std::to_string(s) + "]";
            differing += Eval("::logs.server" + at) != Eval("::logs.client" + at);
            // Slot 0 is the server's player. Dividing by 1000 brings back b0: with y at 0, a
            // logged 3000 gives 3. Without this count, two logs of nothing but zeros would also
            // agree.
            pressed += s == 0 && Eval("::logs.server" + at) / 1000 > 0;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(pressed, 20);
    EXPECT_EQ(Eval("::logs.client[119][1]"), 0);
    // Lets go of both nodes before the fixture shuts the system down.
    ASSERT_EQ(Run("::server <- null; ::client <- null;"), "");
}

} // namespace
