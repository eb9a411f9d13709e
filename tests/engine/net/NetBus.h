// Transports for nodes in one test thread: every port hands its datagrams to a shared bus, and
// the bus delivers them when the test says so, dropping, repeating and reordering them by a
// fixed seed. Links are made by the test, not by a handshake, so whole trees of nodes run frame
// by frame without sockets, threads or sleeps.
#pragma once

#include "platform/net/IUDP.h"
#include "platform/net/IUDPReceiveCallback.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace nettest {

class NetBus;

class BusPort : public VL4::IUDP {
public:
    explicit BusPort(NetBus& bus) : bus_(bus) {}

    bool Open(std::uint32_t maxChildren, std::uint16_t, const char*) override {
        children.assign(maxChildren, nullptr);
        return true;
    }
    void Close() override {}
    bool Connect(const char*, std::uint16_t, const std::uint8_t*, std::uint16_t) override {
        return true;
    }
    void Reconnect() override {}
    void DisconnectParent() override { parent = nullptr; }
    int GetParentState() override {
        return static_cast<int>(parent ? VL4::kPeerConnected : VL4::kPeerNone);
    }
    void SendToParent(const std::uint8_t* d, std::size_t n) override;
    void AcceptChild(std::uint32_t, std::uint32_t, const std::uint8_t*, int) override {}
    void RejectChild(std::uint32_t, std::uint32_t, const std::uint8_t*, int) override {}
    void DisconnectChild(std::uint32_t slot, bool) override {
        if (slot < children.size()) children[slot] = nullptr;
        ++disconnects;
    }
    void SendToChild(std::uint32_t slot, const std::uint8_t* d, std::size_t n) override;
    void SendToAllChildren(const std::uint8_t*, std::size_t) override {}
    int GetChildState(std::uint32_t slot) override {
        return static_cast<int>(slot < children.size() && children[slot] ? VL4::kPeerConnected
                                                                         : VL4::kPeerFree);
    }
    std::uint32_t GetParentDelay() override { return delayMs; }
    std::uint32_t GetChildDelay(std::uint32_t) override { return delayMs; }
    void SetReceiveCallback(VL4::IUDPReceiveCallback* cb) override { callback = cb; }

    BusPort* parent = nullptr;
    std::uint32_t slotAtParent = 0;
    std::vector<BusPort*> children;
    std::uint32_t delayMs = 0;
    int disconnects = 0;
    VL4::IUDPReceiveCallback* callback = nullptr;

private:
    NetBus& bus_;
};

class NetBus {
public:
    struct Odds {
        double drop = 0;
        double repeat = 0;
        double holdBack = 0;
    };
    struct Datagram {
        BusPort* to;
        bool fromParent;
        std::uint32_t slot; // the sender's child slot at the receiver
        std::vector<std::uint8_t> bytes;
    };

    NetBus(Odds odds, std::uint32_t seed) : odds_(odds), random_(seed) {}

    std::shared_ptr<BusPort> Port() {
        auto port = std::make_shared<BusPort>(*this);
        ports_.push_back(port);
        return port;
    }
    // Makes `child` the child of `parent` in child slot `slot`.
    static void Link(BusPort& parent, BusPort& child, std::uint32_t slot) {
        parent.children.at(slot) = &child;
        child.parent = &parent;
        child.slotAtParent = slot;
    }

    void Post(Datagram d) {
        if (!blocked_.empty() &&
            std::find(blocked_.begin(), blocked_.end(), d.to) != blocked_.end())
            return;
        queue_.push_back(std::move(d));
    }
    // Datagrams to `port` are lost from now on (a peer that falls silent to it).
    void Block(BusPort* port) { blocked_.push_back(port); }

    // Delivers what was sent so far, less what the odds drop or hold back for the next round.
    void Deliver() {
        std::vector<Datagram> round;
        round.swap(queue_);
        std::uniform_real_distribution<double> chance(0, 1);
        std::vector<Datagram> out;
        for (Datagram& d : round) {
            if (chance(random_) < odds_.drop) {
                ++dropped;
                continue;
            }
            if (chance(random_) < odds_.holdBack) {
                ++heldBack;
                queue_.push_back(std::move(d));
                continue;
            }
            if (chance(random_) < odds_.repeat) {
                ++repeated;
                out.push_back(d);
            }
            out.push_back(std::move(d));
        }
        // Neighbours swap places now and then, so datagrams overtake each other.
        for (std::size_t i = 1; i < out.size(); ++i)
            if (chance(random_) < odds_.holdBack) std::swap(out[i - 1], out[i]);
        for (const Datagram& d : out) {
            if (!d.to->callback) continue;
            if (d.fromParent)
                d.to->callback->OnReceiveFromParent(d.bytes.data(), d.bytes.size());
            else
                d.to->callback->OnReceiveFromChild(d.slot, d.bytes.data(), d.bytes.size());
        }
    }

    std::size_t dropped = 0, repeated = 0, heldBack = 0;

private:
    Odds odds_;
    std::mt19937 random_;
    std::vector<Datagram> queue_;
    std::vector<BusPort*> blocked_;
    std::vector<std::shared_ptr<BusPort>> ports_;
};

inline void BusPort::SendToParent(const std::uint8_t* d, std::size_t n) {
    if (parent) bus_.Post({parent, false, slotAtParent, {d, d + n}});
}

inline void BusPort::SendToChild(std::uint32_t slot, const std::uint8_t* d, std::size_t n) {
    if (slot < children.size() && children[slot]) bus_.Post({children[slot], true, 0, {d, d + n}});
}

} // namespace nettest
