// Network nodes under test: a VM with a System, a scripted fake transport that records what a
// node sends, and a lossy link that sits between a real transport and its node and drops,
// repeats and reorders data datagrams by a fixed seed.
#pragma once

#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkTableDst.h"
#include "engine/net/NetworkTableSrc.h"
#include "platform/net/UDP.h"
#include "tests/engine/system/SystemTestSupport.h"
#include "tests/support/net/ForwardingUDP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace nettest {

using Bytes = std::vector<std::uint8_t>;

// A transport whose links are set by the test; it keeps every message the node sends.
class FakeTransport : public VL4::IUDP {
public:
    struct Sent {
        int peer; // -1 parent, else child slot
        Bytes bytes;
    };
    struct Answer {
        std::string kind; // accept, reject
        std::uint32_t slot;
        std::uint32_t value;
        int length;
    };

    bool Open(std::uint32_t maxChildren, std::uint16_t, const char*) override {
        std::lock_guard g(lock);
        childStates.assign(maxChildren, VL4::kPeerFree);
        return true;
    }
    void Close() override {}
    bool Connect(const char*, std::uint16_t, const std::uint8_t*, std::uint16_t) override {
        return true;
    }
    void Reconnect() override {}
    void DisconnectParent() override {}
    int GetParentState() override {
        std::lock_guard g(lock);
        return static_cast<int>(parentState);
    }
    void SendToParent(const std::uint8_t* d, std::size_t n) override { Record(-1, d, n); }
    void AcceptChild(std::uint32_t slot, std::uint32_t value, const std::uint8_t*,
                     int length) override {
        std::lock_guard g(lock);
        answers.push_back({"accept", slot, value, length});
        if (slot < childStates.size()) childStates[slot] = VL4::kPeerConnected;
    }
    void RejectChild(std::uint32_t slot, std::uint32_t value, const std::uint8_t*,
                     int length) override {
        std::lock_guard g(lock);
        answers.push_back({"reject", slot, value, length});
    }
    void DisconnectChild(std::uint32_t, bool) override {}
    void SendToChild(std::uint32_t slot, const std::uint8_t* d, std::size_t n) override {
        Record(static_cast<int>(slot), d, n);
    }
    void SendToAllChildren(const std::uint8_t*, std::size_t) override {}
    int GetChildState(std::uint32_t slot) override {
        std::lock_guard g(lock);
        return slot < childStates.size() ? static_cast<int>(childStates[slot])
                                         : static_cast<int>(VL4::kPeerFree);
    }
    std::uint32_t GetParentDelay() override { return 0; }
    std::uint32_t GetChildDelay(std::uint32_t) override { return 0; }
    void SetReceiveCallback(VL4::IUDPReceiveCallback* cb) override {
        std::lock_guard g(lock);
        callback = cb;
    }

    void Connected(int peer) {
        std::lock_guard g(lock);
        if (peer < 0)
            parentState = VL4::kPeerConnected;
        else
            childStates.at(static_cast<std::size_t>(peer)) = VL4::kPeerConnected;
    }
    // Messages sent to `peer` whose first byte is `kind`.
    std::vector<Bytes> SentTo(int peer, std::uint8_t kind) {
        std::lock_guard g(lock);
        std::vector<Bytes> out;
        for (const Sent& s : sent)
            if (s.peer == peer && !s.bytes.empty() && s.bytes[0] == kind) out.push_back(s.bytes);
        return out;
    }
    void ClearSent() {
        std::lock_guard g(lock);
        sent.clear();
    }

    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<Answer> answers;
    std::uint32_t parentState = VL4::kPeerNone;
    std::vector<std::uint32_t> childStates;
    VL4::IUDPReceiveCallback* callback = nullptr;

private:
    void Record(int peer, const std::uint8_t* d, std::size_t n) {
        std::lock_guard g(lock);
        sent.push_back({peer, Bytes(d, d + n)});
    }
};

// Sits between a real transport and the node that uses it: the node's operations go straight
// through, and data datagrams on their way up to the node are dropped, repeated or held back
// behind the next one, each by its own chance, from a seeded generator.
class LossyLink : public kst_test::ForwardingUDP, public VL4::IUDPReceiveCallback {
public:
    struct Odds {
        double drop = 0;
        double repeat = 0;
        double holdBack = 0;
    };

    LossyLink(std::shared_ptr<VL4::IUDP> inner, Odds odds, std::uint32_t seed)
        : ForwardingUDP(std::move(inner)), odds_(odds), random_(seed) {
        inner_->SetReceiveCallback(this);
    }
    ~LossyLink() override { inner_->SetReceiveCallback(nullptr); }

    void SetReceiveCallback(VL4::IUDPReceiveCallback* cb) override {
        std::unique_lock g(callbackLock_);
        node_ = cb;
    }

    void OnConnectRequest(std::uint32_t s, std::uint32_t v, const std::uint8_t* d,
                          std::size_t n) override {
        Up([&](auto& c) { c.OnConnectRequest(s, v, d, n); });
    }
    void OnDisconnectChild(std::uint32_t s) override {
        Up([&](auto& c) { c.OnDisconnectChild(s); });
    }
    void OnConnectComplete(std::uint32_t s, std::uint32_t v, const std::uint8_t* d,
                           std::size_t n) override {
        Up([&](auto& c) { c.OnConnectComplete(s, v, d, n); });
    }
    void OnConnectReject(std::uint32_t v, const std::uint8_t* d, std::size_t n) override {
        Up([&](auto& c) { c.OnConnectReject(v, d, n); });
    }
    void OnDisconnectParent() override {
        Up([&](auto& c) { c.OnDisconnectParent(); });
    }
    void OnReceiveFromChild(std::uint32_t s, const std::uint8_t* d, std::size_t n) override {
        Data(static_cast<int>(s), d, n);
    }
    void OnReceiveFromParent(const std::uint8_t* d, std::size_t n) override { Data(-1, d, n); }

    std::size_t Dropped() {
        std::lock_guard g(lock_);
        return dropped_;
    }
    std::size_t Repeated() {
        std::lock_guard g(lock_);
        return repeated_;
    }
    std::size_t HeldBack() {
        std::lock_guard g(lock_);
        return heldBack_;
    }

private:
    struct Held {
        int peer;
        Bytes bytes;
    };

    template <class F> void Up(F&& f) {
        std::shared_lock g(callbackLock_);
        if (node_) f(*node_);
    }
    void Deliver(int peer, const Bytes& b) {
        Up([&](auto& c) {
            if (peer < 0)
                c.OnReceiveFromParent(b.data(), b.size());
            else
                c.OnReceiveFromChild(static_cast<std::uint32_t>(peer), b.data(), b.size());
        });
    }
    void Data(int peer, const std::uint8_t* d, std::size_t n) {
        std::vector<Held> out;
        {
            std::lock_guard g(lock_);
            std::uniform_real_distribution<double> chance(0, 1);
            Bytes bytes(d, d + n);
            if (chance(random_) < odds_.drop) {
                ++dropped_;
            } else if (chance(random_) < odds_.holdBack) {
                ++heldBack_;
                held_.push_back({peer, std::move(bytes)});
                return;
            } else {
                out.push_back({peer, bytes});
                if (chance(random_) < odds_.repeat) {
                    ++repeated_;
                    out.push_back({peer, std::move(bytes)});
                }
            }
            // What was held back comes after the newer datagram.
            for (Held& h : held_)
                out.push_back(std::move(h));
            held_.clear();
        }
        for (const Held& h : out)
            Deliver(h.peer, h.bytes);
    }

    Odds odds_;
    std::mutex lock_;
    std::mt19937 random_;
    std::vector<Held> held_;
    std::size_t dropped_ = 0, repeated_ = 0, heldBack_ = 0;
    std::shared_mutex callbackLock_;
    VL4::IUDPReceiveCallback* node_ = nullptr;
};

// A VM with a System and the replicated table classes bound into its `tarn` table.
class NetFixture : public systemtest::ScriptFixture {
protected:
    NetFixture() {
        system = BindSystem();
        Sqrat::Table tarn = Sqrat::RootTable(vm).GetSlot("tarn").Cast<Sqrat::Table>();
        Tarn::NetworkTableSrc::Register(tarn);
        Tarn::NetworkTableDst::Register(tarn);
    }
    ~NetFixture() override {
        nodes.clear();
        system->Shutdown();
        // Script instances of engine objects go with the VM, while their System still exists.
        CloseVM();
    }

    template <class Node> std::shared_ptr<Node> Make(Tarn::NetworkNodeOptions options = {}) {
        auto node = std::make_shared<Node>(vm, std::move(options));
        nodes.push_back(node);
        return node;
    }

    // Runs updates, a millisecond apart, until `done` holds; false after `limit` of real time.
    bool Pump(const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            system->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i)
            system->Update();
    }

    // A script closure compiled from `src` (an expression such as "function(x) {...}").
    Sqrat::Object Closure(const std::string& src) {
        EXPECT_EQ(Run("::__closure <- " + src + ";"), "");
        return Global("__closure");
    }
    // The value of a script expression.
    template <class T = int> T Eval(const std::string& expression) {
        EXPECT_EQ(Run("::__value <- (" + expression + ");"), "");
        return Get<T>("__value");
    }
    Sqrat::Object ScriptTable(const std::string& src) {
        EXPECT_EQ(Run("::__table <- " + src + ";"), "");
        return Global("__table");
    }

    std::shared_ptr<Tarn::System> system;
    std::vector<std::shared_ptr<Tarn::NetworkNode>> nodes;
};

} // namespace nettest
