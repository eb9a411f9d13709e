/*
 * Exposes the network nodes to Squirrel scripts. A script call lands in a static wrapper in
 * Methods, which checks and narrows its arguments where needed and forwards it to the node.
 * Template helpers bind what both kinds of node share, so the two register functions add what
 * differs, and script callbacks become properties tied to members of NetworkCallbacks.
 * RegisterNetworkClasses is the way in and also registers the two replicated table classes.
 */
#include "engine/net/NetworkScriptClasses.h"

#include "engine/input/InputMulti.h"
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkTableDst.h"
#include "engine/net/NetworkTableSrc.h"
#include "sqrat/Class.h"
#include "sqrat/SharedPoolAllocator.h"

#include <limits>
#include <string>

namespace Tarn {

namespace {

constexpr const char* kBadArguments = "Invalid arguments.";

// The logical device a script value names, or none.
std::shared_ptr<VL4::IInputDevice> DeviceOf(HSQUIRRELVM vm, const Sqrat::Object& value) {
    // FindLogicalDevice reads a stack slot, so the value is pushed for the call and popped after
    // it, which leaves the stack as it was. The callers pass a null result on to the node.
    sq_pushobject(vm, value.GetObject());
    std::shared_ptr<VL4::IInputDevice> device = FindLogicalDevice(vm, -1);
    sq_pop(vm, 1);
    return device;
}

// The methods as scripts call them, for either kind of node: arguments are checked and mapped
// here, so a slot a script names never reaches the node as the parent's.
template <class N> struct Methods {
    // A port no socket can have, or a negative child count, is a node that cannot open: false,
    // and the node stays as it was.
    static bool Init(N* n, int port, int maxChildren) {
        n->RequireSystem();
        // Checked before the casts, which would wrap: port 65536 would become 0, and -1 children
        // would become 4294967295.
        if (port < 0 || port > 0xFFFF || maxChildren < 0) return false;
        return n->Init(static_cast<std::uint16_t>(port), static_cast<std::uint32_t>(maxChildren));
    }
    // Members of a class template are compiled when used, so a method bound for NetworkClient
    // alone, such as this one, needs no counterpart in NetworkServer. Unchecked, port 70000 would
    // be cut to 4464.
    static bool Connect(N* n, std::string host, int port, Sqrat::Object request) {
        n->RequireSystem();
        if (port < 0 || port > 0xFFFF) return false;
        return n->Connect(host.c_str(), static_cast<std::uint16_t>(port), request);
    }
    static void Reconnect(N* n) {
        n->RequireSystem();
        n->Reconnect();
    }
    // The state and delay getters do not call RequireSystem first, unlike the calls that act on
    // the node.
    static int GetConnectState(N* n) { return n->GetConnectState(); }
    static int GetParentDelay(N* n) { return static_cast<int>(n->GetParentDelay()); }
    static int GetChildDelay(N* n, int slot) {
        // With 4 child slots, 0 to 3 reach the node, while -1 and 4 give 0 without asking it.
        if (slot < 0 || static_cast<std::size_t>(slot) >= n->GetChildSlotCount()) return 0;
        return static_cast<int>(n->GetChildDelay(static_cast<std::uint32_t>(slot)));
    }
    // The third argument is taken whatever it is, and has no effect.
    static void BeginSyncInput(N* n, Sqrat::Object device, int players, Sqrat::Object) {
        // The script gets no result: the node's false, given for a player count outside 1 to
        // kMaxPlayers, becomes a script error here.
        HSQUIRRELVM vm = n->RequireSystem().GetVM();
        if (!n->BeginSyncInput(DeviceOf(vm, device), players))
            throw Sqrat::Exception(kBadArguments);
    }
    static bool EndSyncInput(N*) { return true; }
    // Not a plain query: a call counts the node's frame budget down or exchanges input, so a
    // second call in the same update uses up another step. StreamingPlay works the same way on its
    // own budget.
    static bool SyncInput(N* n) {
        n->RequireSystem();
        return n->SyncInput();
    }
    // Without a session the node ignores the device, and the script is not told.
    static void SetLocalInputDevice(N* n, Sqrat::Object device) {
        HSQUIRRELVM vm = n->RequireSystem().GetVM();
        n->SetLocalInputDevice(DeviceOf(vm, device));
    }
    static int GetInputDelay(N* n, int playerSlot) {
        return static_cast<int>(n->GetInputDelay(playerSlot));
    }
    // The node checks the range itself and refuses slot 0, the server's own player, and slots
    // above 255.
    static bool DropInputPlayer(N* n, int playerSlot) {
        n->RequireSystem();
        return n->DropInputPlayer(playerSlot);
    }
    static void SendToChild(N* n, int slot, Sqrat::Object table) {
        n->RequireSystem();
        // A negative slot is dropped in silence. The node takes kParent through the same
        // parameter, so an unchecked slot could address the parent. The upper bound is left to the
        // node.
        if (slot >= 0) n->Send(slot, table);
    }
    static bool SendToChildSync(N* n, int slot, Sqrat::Object table) {
        n->RequireSystem();
        // The slot is tested first, so a negative one gives false at once, with no send and no
        // wait.
        return slot >= 0 && n->SendSync(slot, table);
    }
    static void SendToChildAsync(N* n, int slot, Sqrat::Object table, Sqrat::Object callback) {
        n->RequireSystem();
        // For a negative slot no send is started, and the callback does not run.
        if (slot >= 0) n->SendAsync(slot, table, std::move(callback));
    }
    static void SendToParent(N* n, Sqrat::Object table) {
        n->RequireSystem();
        // kParent is supplied here and not by the script, as in the two other sends to the parent.
        n->Send(NetworkNode::kParent, table);
    }
    static bool SendToParentSync(N* n, Sqrat::Object table) {
        n->RequireSystem();
        return n->SendSync(NetworkNode::kParent, table);
    }
    static void SendToParentAsync(N* n, Sqrat::Object table, Sqrat::Object callback) {
        n->RequireSystem();
        n->SendAsync(NetworkNode::kParent, table, std::move(callback));
    }
    static bool BeginStreaming(N* n) {
        n->RequireSystem();
        return n->BeginStreaming();
    }
    static void EndStreaming(N* n) {
        n->RequireSystem();
        n->EndStreaming();
    }
    static bool BeginStreamingPlay(N* n, Sqrat::Object header, Sqrat::Object end) {
        n->RequireSystem();
        // The node keeps both functions as its streamHeader and streamEnd callbacks. If it refuses
        // the call, the former ones stay.
        return n->BeginStreamingPlay(std::move(header), std::move(end));
    }
    static bool StreamingPlay(N* n) {
        n->RequireSystem();
        return n->StreamingPlay();
    }
};

// The node calls weak_from_this for its session links and its request task, which works when the
// instance is owned by a shared pointer, hence this allocator.
template <class N> using NodeClass = Sqrat::Class<N, Sqrat::SharedPoolAllocator<N>>;

// The methods both kinds bind in the same order, after their own first ones.
template <class N> void BindChildAndInputMethods(NodeClass<N>& c) {
    using M = Methods<N>;
    c.GlobalFunc("GetChildDelay", &M::GetChildDelay,
                 "(slot) the mean delay of that child's link, in milliseconds (0 for no child)")
        .GlobalFunc(
            "BeginSyncInput", &M::BeginSyncInput,
            "(device, players, unused) starts the match's synchronised input: device is this "
            "machine's InputSingle or InputMulti; raises an error for an impossible player count")
        .GlobalFunc("EndSyncInput", &M::EndSyncInput, "does nothing; true")
        .GlobalFunc("SyncInput", &M::SyncInput,
                    "exchanges this update's input with the other machines; false while the update "
                    "must wait for them")
        .GlobalFunc("SetLocalInputDevice", &M::SetLocalInputDevice,
                    "(device) the device this machine's player reads")
        .GlobalFunc("GetInputDelay", &M::GetInputDelay,
                    "(player) the input delay of that player, in updates")
        .GlobalFunc("SendToChild", &M::SendToChild,
                    "(slot, table) sends the table to a child, unreliably")
        .GlobalFunc("SendToChildSync", &M::SendToChildSync,
                    "(slot, table) sends reliably, waiting up to about half a second for the "
                    "answer; false when it fails")
        .GlobalFunc("SendToChildAsync", &M::SendToChildAsync,
                    "(slot, table, callback) sends reliably; callback(ok) runs in a later update");
}

// The member pointer is a template argument, so each property gets its own getter and setter and
// the binding needs no stored data. The keyword template is required because N is a dependent
// type.
template <class N, Sqrat::Object NetworkCallbacks::*Member>
void Callback(NodeClass<N>& c, const char* name, const char* text) {
    c.Prop(name, &N::template GetCallback<Member>, &N::template SetCallback<Member>, text);
}

// The callbacks about children, which both kinds bind first.
template <class N> void BindChildCallbacks(NodeClass<N>& c) {
    // N is written out because Member follows it in the template's parameter list and cannot be
    // deduced.
    Callback<N, &NetworkCallbacks::connectRequest>(
        c, "ConnectRequest",
        "function(slot, value, request, reply) -> bool: a child asks to connect; true accepts, "
        "reply goes back to it");
    Callback<N, &NetworkCallbacks::disconnectChild>(c, "DisconnectChild",
                                                    "function(slot): a child left");
    Callback<N, &NetworkCallbacks::receiveFromChild>(c, "ReceiveFromChild",
                                                     "function(slot, table): data a child sent");
}

// The callback of a waiting input session, which both kinds bind last.
template <class N> void BindInputStallCallback(NodeClass<N>& c) {
    // The number in this text is fixed, while ReportStall counts to kStallFrames, so a change of
    // that constant has to be repeated here.
    Callback<N, &NetworkCallbacks::inputStall>(
        c, "InputStall",
        "function(player, frame): the synchronised input has waited 60 updates for that player");
}

// The class object is filled step by step, and Bind at the end puts it into the table under the
// name scripts use. DropInputPlayer is bound here and not for the client.
void RegisterNetworkServer(Sqrat::TableBase& table) {
    using N = NetworkServer;
    using M = Methods<N>;
    using A = Sqrat::SharedPoolAllocator<N>;
    Sqrat::Class<N, A> c(table.GetVM(), "NetworkServer");
    c.Doc("the host of a network match: children connect to it over UDP; it publishes a table, "
          "sends data and runs the synchronised input of the match");
    // The constructor is bound as a raw Squirrel function, not a wrapper from Methods, since the
    // instance that the wrappers receive does not exist before it runs.
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a server that is not listening")
        .GlobalFunc("Init", &M::Init,
                    "(port, maxChildren) listens at the UDP port for up to maxChildren children");
    BindChildAndInputMethods(c);
    c.GlobalFunc("BeginStreaming", &M::BeginStreaming,
                 "offers the match, input and all, to spectators that ask for it")
        .GlobalFunc("EndStreaming", &M::EndStreaming, "ends the stream")
        .GlobalFunc("DropInputPlayer", &M::DropInputPlayer,
                    "(player) the match no longer waits for that player, and its link is closed")
        .Prop("table_this", &N::TableThis, "this machine's published table, a NetworkTableSrc")
        .Prop("table_child", &N::TableChild,
              "the children's published tables, one NetworkTableDst a slot")
        .Prop("device", &N::Device, "the input devices of the players during synchronised input")
        .Prop("recorder", &N::Recorder, "the InputRecorder of the match's input");
    BindChildCallbacks(c);
    BindInputStallCallback(c);
    table.Bind("NetworkServer", c);
}

// Adds what concerns a parent: connecting, sends, delay, table and callbacks. Playing a stream is
// bound here alone, since BeginStreamingPlay refuses a node that is not a client. Serving one is
// bound too, so a client can pass the match on to its own children.
void RegisterNetworkClient(Sqrat::TableBase& table) {
    using N = NetworkClient;
    using M = Methods<N>;
    using A = Sqrat::SharedPoolAllocator<N>;
    Sqrat::Class<N, A> c(table.GetVM(), "NetworkClient");
    c.Doc("a machine that connects to a NetworkServer (or another client) as its parent, and may "
          "have children of its own: spectators");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs, "() makes a client that is not connected")
        .GlobalFunc("Init", &M::Init,
                    "(port, maxChildren) opens the UDP port (0: any) for up to maxChildren "
                    "children of its own")
        .GlobalFunc("Connect", &M::Connect,
                    "(host, port, request) asks the parent at host:port to take it; request is a "
                    "table the parent's ConnectRequest sees")
        .GlobalFunc("Reconnect", &M::Reconnect, "asks the parent again with the same request")
        .GlobalFunc("GetConnectState", &M::GetConnectState,
                    "the parent link: 0 connected, 1 none, 3 or 4 connecting, 7 failed, 10 refused")
        .GlobalFunc("GetParentDelay", &M::GetParentDelay,
                    "the mean delay of the parent link, in milliseconds");
    BindChildAndInputMethods(c);
    c.GlobalFunc("SendToParent", &M::SendToParent,
                 "(table) sends the table to the parent, unreliably")
        .GlobalFunc(
            "SendToParentSync", &M::SendToParentSync,
            "(table) sends reliably, waiting up to about half a second; false when it fails")
        .GlobalFunc("SendToParentAsync", &M::SendToParentAsync,
                    "(table, callback) sends reliably; callback(ok) runs in a later update")
        .GlobalFunc("BeginStreaming", &M::BeginStreaming,
                    "offers the match to spectators that ask it")
        .GlobalFunc("EndStreaming", &M::EndStreaming, "ends the stream")
        .GlobalFunc("BeginStreamingPlay", &M::BeginStreamingPlay,
                    "(header, end) watches the parent's stream: header() once its header came, "
                    "end() when it is over")
        .GlobalFunc("StreamingPlay", &M::StreamingPlay,
                    "whether this update has a frame of the stream to play")
        .Prop("table_this", &N::TableThis, "this machine's published table, a NetworkTableSrc")
        .Prop("table_child", &N::TableChild, "the children's published tables")
        .Prop("table_parent", &N::TableParent, "the parent's published table, a NetworkTableDst")
        .Prop("device", &N::Device,
              "the input devices of the players during synchronised input or a stream")
        .Prop("recorder", &N::Recorder, "the InputRecorder of the match's input");
    BindChildCallbacks(c);
    Callback<N, &NetworkCallbacks::connectComplete>(
        c, "ConnectComplete", "function(slot, value, reply): the parent accepted the connection");
    Callback<N, &NetworkCallbacks::connectReject>(
        c, "ConnectReject", "function(value, reply): the parent refused the connection");
    Callback<N, &NetworkCallbacks::disconnectParent>(c, "DisconnectParent",
                                                     "function(): the link to the parent is gone");
    Callback<N, &NetworkCallbacks::receiveFromParent>(c, "ReceiveFromParent",
                                                      "function(table): data the parent sent");
    BindInputStallCallback(c);
    table.Bind("NetworkClient", c);
}

} // namespace

// The four classes end up in the one table passed in, the replicated tables through their own
// Register.
void RegisterNetworkClasses(Sqrat::TableBase& table) {
    RegisterNetworkServer(table);
    RegisterNetworkClient(table);
    NetworkTableSrc::Register(table);
    NetworkTableDst::Register(table);
}

} // namespace Tarn
