// Script messages through two network nodes and their transports on the loopback address,
// beside the anchor of bare transport datagrams between two transports on the same machine, and
// the bytes a replicated table puts on the wire per change.
#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkTableDst.h"
#include "engine/net/NetworkTableSrc.h"
#include "engine/system/System.h"
#include "platform/net/UDP.h"
#include "sqrat/Script.h"
#include "tests/support/net/ForwardingUDP.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr int kWindow = 32; // messages in flight per round
// Each call of Until gets this limit anew, so a benchmark gives up when a single round stalls,
// however long the whole run takes.
constexpr auto kLimit = std::chrono::seconds(5);

// Polls done, running step between polls, and returns false once kLimit has passed. The condition
// is tested before the clock, so a step that overruns the limit still gets one last test. The
// default step does nothing, which makes the wait a busy spin with no sleep added to the measured
// time.
bool Until(
    const std::function<bool()>& done, const std::function<void()>& step = [] {}) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
    }
    return true;
}

std::shared_ptr<VL4::UDP> LoopbackTransport() {
    VL4::UDPOptions options;
    options.loopbackOnly = true;
    return VL4::UDP::Create(options);
}

// Counts data from a child and accepts whoever asks.
class CountingParent : public VL4::IUDPReceiveCallback {
public:
    // Keeps a plain reference, so the transport must outlive this object.
    explicit CountingParent(VL4::IUDP& udp) : udp_(udp) {}
    void OnConnectRequest(std::uint32_t slot, std::uint32_t value, const std::uint8_t*,
                          std::size_t) override {
        // Hands back the slot and value of the request unchanged; every request is accepted, with
        // no reply data.
        udp_.AcceptChild(slot, value, nullptr, 0);
    }
    void OnDisconnectChild(std::uint32_t) override {}
    void OnReceiveFromChild(std::uint32_t, const std::uint8_t*, std::size_t) override {
        ++received;
    }
    void OnConnectComplete(std::uint32_t, std::uint32_t, const std::uint8_t*,
                           std::size_t) override {}
    void OnConnectReject(std::uint32_t, const std::uint8_t*, std::size_t) override {}
    void OnDisconnectParent() override {}
    void OnReceiveFromParent(const std::uint8_t*, std::size_t) override {}

    // Atomic because the benchmark thread polls it in a loop that pumps nothing, so the count has
    // to grow on another thread.
    std::atomic<std::uint64_t> received{0};

private:
    VL4::IUDP& udp_;
};

// The child's end needs a callback object too; the inherited handlers do, and its count is not
// read.
class QuietChild : public CountingParent {
public:
    using CountingParent::CountingParent;
};

// The anchor: a child transport sends bare data datagrams to its parent, a window at a time.
void BM_TransportDatagrams(benchmark::State& state) {
    auto parentUdp = LoopbackTransport();
    auto childUdp = LoopbackTransport();
    CountingParent parent(*parentUdp);
    QuietChild child(*childUdp);
    parentUdp->SetReceiveCallback(&parent);
    childUdp->SetReceiveCallback(&child);
    // The order matters: each step runs after the ones before it succeeded, so the parent's port
    // is read once the parent is open. Data is sent only after the child reports itself connected.
    if (!parentUdp->Open(1, 0, nullptr) || !childUdp->Open(0, 0, nullptr) ||
        !childUdp->Connect("127.0.0.1", parentUdp->GetLocalPort(), nullptr, 0) ||
        !Until([&] { return childUdp->GetParentState() == VL4::kPeerConnected; },
               [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); })) {
        state.SkipWithError("the transports did not connect");
        return;
    }
    // As large as the node's message below: kind, sequence and a small table blob.
    const std::vector<std::uint8_t> payload(40, 0x5A);
    // Running total over all rounds, compared with the parent's running total: 32 after the first
    // round, 64 after the second. A single lost datagram therefore holds up its round until the
    // limit.
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i)
            childUdp->SendToParent(payload.data(), payload.size());
        sent += kWindow;
        if (!Until([&] { return parent.received.load() >= sent; })) {
            state.SkipWithError("datagrams were lost on the loopback");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    // The callback objects were declared after the transports and are destroyed before them, so
    // they must be detached here or a late datagram could reach a dead object.
    childUdp->SetReceiveCallback(nullptr);
    parentUdp->SetReceiveCallback(nullptr);
}
// Part of the work happens off the benchmark thread, so wall time is measured instead of that
// thread's CPU time.
BENCHMARK(BM_TransportDatagrams)->UseRealTime();

// Counts what the server's transport sends as table deltas.
class CountingTransport : public kst_test::ForwardingUDP {
public:
    // The base gets the transport to forward to; inner keeps the concrete type, which Pair asks
    // for the local port.
    explicit CountingTransport(std::shared_ptr<VL4::UDP> udp) : ForwardingUDP(udp), inner(udp) {}
    void SendToChild(std::uint32_t s, const std::uint8_t* d, std::size_t n) override {
        // The first byte of a message is its kind, so an empty message must be ruled out before it
        // is read. The full length is counted, kind byte included, at the moment of sending.
        if (n && d[0] == static_cast<std::uint8_t>(Tarn::MessageKind::TableDelta)) deltaBytes += n;
        ForwardingUDP::SendToChild(s, d, n);
    }

    std::shared_ptr<VL4::UDP> inner;
    std::atomic<std::uint64_t> deltaBytes{0};
};

// A VM with a System, a server and a client connected to it.
struct Pair {
    HSQUIRRELVM vm = sq_open(1024);
    std::shared_ptr<Tarn::System> system;
    std::shared_ptr<CountingTransport> serverTransport;
    std::shared_ptr<VL4::UDP> clientUdp;
    std::shared_ptr<Tarn::NetworkServer> server;
    std::shared_ptr<Tarn::NetworkClient> client;
    bool connected = false;

    Pair() {
        Sqrat::Table tarn(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system = Tarn::System::Create();
        system->BindScriptTable(tarn);
        Tarn::NetworkTableSrc::Register(tarn);
        Tarn::NetworkTableDst::Register(tarn);
        Tarn::NetworkNodeOptions serverOptions, clientOptions;
        // The factories store the transports in the Pair, for its port and byte counter. They
        // capture this, so a Pair must stay where it was built and not be copied or moved.
        serverOptions.transportFactory = [this] {
            serverTransport = std::make_shared<CountingTransport>(LoopbackTransport());
            return serverTransport;
        };
        clientOptions.transportFactory = [this] { return clientUdp = LoopbackTransport(); };
        server = std::make_shared<Tarn::NetworkServer>(vm, serverOptions);
        client = std::make_shared<Tarn::NetworkClient>(vm, clientOptions);
        server->callbacks.connectRequest = Compile("return function(s, v, q, r) { return true; }");
        // Stops at the first failure and leaves connected false; callers must test it before they
        // use serverTransport, which is set only when the factory runs. The wait runs a frame
        // between polls so that the nodes can finish the handshake.
        connected =
            server->Init(0, 1) && client->Init(0, 0) &&
            client->Connect("127.0.0.1", serverTransport->inner->GetLocalPort(), Sqrat::Object()) &&
            Until([&] { return client->GetConnectState() == VL4::kPeerConnected; },
                  [&] {
                      system->Update();
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  });
    }
    // The nodes were made with this VM, so they go before it is closed. Script objects a benchmark
    // holds must likewise be declared after its Pair, so that they are released first.
    ~Pair() {
        server.reset();
        client.reset();
        system->Shutdown();
        sq_close(vm);
    }

    // Runs src as a chunk with the root table as its this and returns what the chunk returns,
    // which is why the sources here begin with or end in a return. A compile or run error yields a
    // default Object.
    Sqrat::Object Compile(const std::string& src) {
        Sqrat::Script script(vm);
        std::string error;
        Sqrat::Object result;
        if (script.CompileString(src, error, "bench")) {
            sq_pushobject(vm, script.GetObject());
            sq_pushroottable(vm);
            if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue)))
                result = Sqrat::Object::FromStack(vm, -1);
            sq_pop(vm, 2);
        }
        return result;
    }
};

// The same window of messages as the anchor, as script data from a client script to a server
// script: serialised, sent, checked, unpacked and delivered to a script callback a frame later.
void BM_NodeScriptMessages(benchmark::State& state) {
    Pair pair;
    if (!pair.connected) {
        state.SkipWithError("the nodes did not connect");
        return;
    }
    pair.Compile("::received <- 0; return 0;");
    pair.server->callbacks.receiveFromChild =
        pair.Compile("return function(s, t) { ::received++; }");
    Sqrat::Object message = pair.Compile("return {n = 1, name = \"move\"};");
    Sqrat::Object count = pair.Compile("return function() { return ::received; }");
    // Reads the script's counter by calling count. The call swaps its argument for the result, so
    // closure and result are popped together; this runs on every poll, and the stack must not
    // grow.
    auto received = [&] {
        sq_pushobject(pair.vm, count.GetObject());
        sq_pushroottable(pair.vm);
        sq_call(pair.vm, 1, SQTrue, SQTrue);
        SQInteger n = 0;
        sq_getinteger(pair.vm, -1, &n);
        sq_pop(pair.vm, 2);
        return static_cast<std::uint64_t>(n);
    };
    std::uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i)
            pair.client->Send(Tarn::NetworkNode::kParent, message);
        sent += kWindow;
        // Delivery to the script callback needs frames, so each failed poll runs one. The polls'
        // own script calls are part of the measured time.
        if (!Until([&] { return received() >= sent; }, [&] { pair.system->Update(); })) {
            state.SkipWithError("messages were lost on the loopback");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_NodeScriptMessages)->UseRealTime();

// Sixteen changes a frame to a 64-entry table of mixed values, until the client's replica holds
// them: the counter is the delta bytes the server sent per change.
void BM_ReplicatedChanges(benchmark::State& state) {
    Pair pair;
    if (!pair.connected) {
        state.SkipWithError("the nodes did not connect");
        return;
    }
    Sqrat::RootTable(pair.vm).Bind("src", pair.server->TableThis());
    // Each step writes the next 16 numbers, so the keys come round every four steps. key0 gets 0
    // at step 0, 16.0 at step 4 (n = 64, 64 % 3 = 1) and "text128" at step 8: a revisited key
    // changes both value and type, so no write repeats what is there.
    Sqrat::Object write = pair.Compile(
        "return function(step) { for (local i = 0; i < 16; i++) { local n = step * 16 + i;"
        " local k = \"key\" + (n % 64);"
        " if (n % 3 == 0) src[k] <- n; else if (n % 3 == 1) src[k] <- n * 0.25;"
        " else src[k] <- \"text\" + n; } }");
    auto replica = pair.client->GetParentTable();
    auto own = pair.server->GetOwnTable();
    // Leaves out delta bytes sent before the first measured change.
    const std::uint64_t before = pair.serverTransport->deltaBytes.load();
    std::int64_t step = 0;
    for (auto _ : state) {
        sq_pushobject(pair.vm, write.GetObject());
        sq_pushroottable(pair.vm);
        sq_pushinteger(pair.vm, static_cast<SQInteger>(step++));
        // Two arguments, this and the step, and no result requested, so only the closure is left
        // to pop.
        sq_call(pair.vm, 2, SQFalse, SQTrue);
        sq_pop(pair.vm, 1);
        pair.system->Update();
        // Read after the frame's update as the version to reach. Nothing writes to the table
        // during the wait, so the target stays put, and the wait runs no further frames: the
        // replica has to catch up without them.
        const std::uint32_t version = own->GetVersion();
        if (!Until([&] { return replica->GetVersion() == version; })) {
            state.SkipWithError("the replica did not converge");
            break;
        }
    }
    const double changes = static_cast<double>(step) * 16;
    // Bytes over changes, for example 3 steps make 48 changes; the test avoids dividing by zero if
    // no step ran.
    state.counters["bytes_per_change"] =
        changes > 0
            ? static_cast<double>(pair.serverTransport->deltaBytes.load() - before) / changes
            : 0;
    state.SetItemsProcessed(step * 16);
}
BENCHMARK(BM_ReplicatedChanges)->UseRealTime();

} // namespace
