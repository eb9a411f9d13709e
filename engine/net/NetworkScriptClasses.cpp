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
        if (port < 0 || port > 0xFFFF || maxChildren < 0) return false;
        return n->Init(static_cast<std::uint16_t>(port), static_cast<std::uint32_t>(maxChildren));
    }
    static bool Connect(N* n, std::string host, int port, Sqrat::Object request) {
        n->RequireSystem();
        if (port < 0 || port > 0xFFFF) return false;
        return n->Connect(host.c_str(), static_cast<std::uint16_t>(port), request);
    }
    static void Reconnect(N* n) {
        n->RequireSystem();
        n->Reconnect();
    }
    static int GetConnectState(N* n) { return n->GetConnectState(); }
    static int GetParentDelay(N* n) { return static_cast<int>(n->GetParentDelay()); }
    static int GetChildDelay(N* n, int slot) {
        if (slot < 0 || static_cast<std::size_t>(slot) >= n->GetChildSlotCount()) return 0;
        return static_cast<int>(n->GetChildDelay(static_cast<std::uint32_t>(slot)));
    }
    // The third argument is taken whatever it is, and has no effect.
    static void BeginSyncInput(N* n, Sqrat::Object device, int players, Sqrat::Object) {
        HSQUIRRELVM vm = n->RequireSystem().GetVM();
        if (!n->BeginSyncInput(DeviceOf(vm, device), players))
            throw Sqrat::Exception(kBadArguments);
    }
    static bool EndSyncInput(N*) { return true; }
    static bool SyncInput(N* n) {
        n->RequireSystem();
        return n->SyncInput();
    }
    static void SetLocalInputDevice(N* n, Sqrat::Object device) {
        HSQUIRRELVM vm = n->RequireSystem().GetVM();
        n->SetLocalInputDevice(DeviceOf(vm, device));
    }
    static int GetInputDelay(N* n, int playerSlot) {
        return static_cast<int>(n->GetInputDelay(playerSlot));
    }
    static bool DropInputPlayer(N* n, int playerSlot) {
        n->RequireSystem();
        return n->DropInputPlayer(playerSlot);
    }
    static void SendToChild(N* n, int slot, Sqrat::Object table) {
        n->RequireSystem();
        if (slot >= 0) n->Send(slot, table);
    }
    static bool SendToChildSync(N* n, int slot, Sqrat::Object table) {
        n->RequireSystem();
        return slot >= 0 && n->SendSync(slot, table);
    }
    static void SendToChildAsync(N* n, int slot, Sqrat::Object table, Sqrat::Object callback) {
        n->RequireSystem();
        if (slot >= 0) n->SendAsync(slot, table, std::move(callback));
    }
    static void SendToParent(N* n, Sqrat::Object table) {
        n->RequireSystem();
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
        return n->BeginStreamingPlay(std::move(header), std::move(end));
    }
    static bool StreamingPlay(N* n) {
        n->RequireSystem();
        return n->StreamingPlay();
    }
};

template <class N> using NodeClass = Sqrat::Class<N, Sqrat::SharedPoolAllocator<N>>;

// The methods both kinds bind in the same order, after their own first ones.
template <class N> void BindChildAndInputMethods(NodeClass<N>& c) {
    using M = Methods<N>;
    c.GlobalFunc("GetChildDelay", &M::GetChildDelay)
        .GlobalFunc("BeginSyncInput", &M::BeginSyncInput)
        .GlobalFunc("EndSyncInput", &M::EndSyncInput)
        .GlobalFunc("SyncInput", &M::SyncInput)
        .GlobalFunc("SetLocalInputDevice", &M::SetLocalInputDevice)
        .GlobalFunc("GetInputDelay", &M::GetInputDelay)
        .GlobalFunc("SendToChild", &M::SendToChild)
        .GlobalFunc("SendToChildSync", &M::SendToChildSync)
        .GlobalFunc("SendToChildAsync", &M::SendToChildAsync);
}

template <class N, Sqrat::Object NetworkCallbacks::*Member>
void Callback(NodeClass<N>& c, const char* name) {
    c.Prop(name, &N::template GetCallback<Member>, &N::template SetCallback<Member>);
}

void RegisterNetworkServer(Sqrat::TableBase& table) {
    using N = NetworkServer;
    using M = Methods<N>;
    using A = Sqrat::SharedPoolAllocator<N>;
    Sqrat::Class<N, A> c(table.GetVM(), "NetworkServer");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .GlobalFunc("Init", &M::Init);
    BindChildAndInputMethods(c);
    c.GlobalFunc("BeginStreaming", &M::BeginStreaming)
        .GlobalFunc("EndStreaming", &M::EndStreaming)
        .GlobalFunc("DropInputPlayer", &M::DropInputPlayer)
        .Prop("table_this", &N::TableThis)
        .Prop("table_child", &N::TableChild)
        .Prop("device", &N::Device)
        .Prop("recorder", &N::Recorder);
    Callback<N, &NetworkCallbacks::connectRequest>(c, "ConnectRequest");
    Callback<N, &NetworkCallbacks::disconnectChild>(c, "DisconnectChild");
    Callback<N, &NetworkCallbacks::receiveFromChild>(c, "ReceiveFromChild");
    Callback<N, &NetworkCallbacks::inputStall>(c, "InputStall");
    table.Bind("NetworkServer", c);
}

void RegisterNetworkClient(Sqrat::TableBase& table) {
    using N = NetworkClient;
    using M = Methods<N>;
    using A = Sqrat::SharedPoolAllocator<N>;
    Sqrat::Class<N, A> c(table.GetVM(), "NetworkClient");
    c.SquirrelFunc("constructor", &A::ConstructNoArgs)
        .GlobalFunc("Init", &M::Init)
        .GlobalFunc("Connect", &M::Connect)
        .GlobalFunc("Reconnect", &M::Reconnect)
        .GlobalFunc("GetConnectState", &M::GetConnectState)
        .GlobalFunc("GetParentDelay", &M::GetParentDelay);
    BindChildAndInputMethods(c);
    c.GlobalFunc("SendToParent", &M::SendToParent)
        .GlobalFunc("SendToParentSync", &M::SendToParentSync)
        .GlobalFunc("SendToParentAsync", &M::SendToParentAsync)
        .GlobalFunc("BeginStreaming", &M::BeginStreaming)
        .GlobalFunc("EndStreaming", &M::EndStreaming)
        .GlobalFunc("BeginStreamingPlay", &M::BeginStreamingPlay)
        .GlobalFunc("StreamingPlay", &M::StreamingPlay)
        .Prop("table_this", &N::TableThis)
        .Prop("table_child", &N::TableChild)
        .Prop("table_parent", &N::TableParent)
        .Prop("device", &N::Device)
        .Prop("recorder", &N::Recorder);
    Callback<N, &NetworkCallbacks::connectRequest>(c, "ConnectRequest");
    Callback<N, &NetworkCallbacks::disconnectChild>(c, "DisconnectChild");
    Callback<N, &NetworkCallbacks::receiveFromChild>(c, "ReceiveFromChild");
    Callback<N, &NetworkCallbacks::connectComplete>(c, "ConnectComplete");
    Callback<N, &NetworkCallbacks::connectReject>(c, "ConnectReject");
    Callback<N, &NetworkCallbacks::disconnectParent>(c, "DisconnectParent");
    Callback<N, &NetworkCallbacks::receiveFromParent>(c, "ReceiveFromParent");
    Callback<N, &NetworkCallbacks::inputStall>(c, "InputStall");
    table.Bind("NetworkClient", c);
}

} // namespace

void RegisterNetworkClasses(Sqrat::TableBase& table) {
    RegisterNetworkServer(table);
    RegisterNetworkClient(table);
    NetworkTableSrc::Register(table);
    NetworkTableDst::Register(table);
}

} // namespace Tarn
