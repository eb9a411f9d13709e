/*
 * Keeps links alive by counting silent rounds. KeepAliveThread adds one to a link's silence each
 * round and drops the link once the count passes kSilentLimit; a ping from the other side sets it
 * back to zero, while an echo only feeds the delay average. Records are read and changed under
 * their own lock, and sends and callbacks wait until it is released.
 */
#include "platform/net/UDP.h"

#include <algorithm>

#include "platform/files/ByteOrder.h"

namespace VL4 {

// Pings both ways along every link, the echoes that measure round trips, and the drop of a
// link that stays silent.

void UDP::OnEcho(const uint8_t* data, size_t, const Endpoint& from) {
    const uint32_t id = LoadU32LE(data + 4);
    if (data[0] == uint8_t(DatagramType::EchoFromParent)) {
        std::lock_guard guard(parent_.lock);
        if (parent_.state == kPeerConnected && parent_.endpoint == from &&
            parent_.connectionId == id)
            AddSample(parent_);
        return;
    }
    const uint32_t slot = data[1];
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    std::lock_guard guard(r.lock);
    if (r.state == kPeerConnected && r.endpoint == from && r.connectionId == id) AddSample(r);
}

void UDP::OnPingFromParent(const uint8_t* data, size_t, const Endpoint& from) {
    const uint32_t id = LoadU32LE(data + 4);
    uint8_t slot;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerConnected || parent_.endpoint != from ||
            parent_.connectionId != id)
            return;
        parent_.silence = 0;
        slot = static_cast<uint8_t>(parent_.slotIndex);
    }
    Send(from, Datagram::EchoFromChild(slot, id, LoadU32LE(data + 8)));
}

void UDP::OnPingFromChild(const uint8_t* data, size_t, const Endpoint& from) {
    const uint32_t slot = data[1];
    const uint32_t id = LoadU32LE(data + 4);
    // The slot number comes off the wire, so it is checked before it is used as an index. Endpoint
    // and connection id must then match as well, or a late ping from the slot's earlier client
    // would refresh its present one.
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state != kPeerConnected || r.endpoint != from || r.connectionId != id) return;
        r.freeSlots = LoadU32LE(data + 8);
        r.subtreeFreeSlots = LoadU32LE(data + 12);
        r.silence = 0;
    }
    Send(from, Datagram::EchoFromParent(id, LoadU32LE(data + 16)));
}

void UDP::KeepAliveThread(std::stop_token stop) {
    uint32_t previous = 0;
    for (;;) {
        // The thread sleeps d after each connected child and once more after the parent step, so a
        // round lasts about a second however many children there are: with three, d is 251 ms and
        // four sleeps make 1004 ms.
        const uint32_t d = 1000 / (previous + 1) + 1;
        uint32_t connected = 0;
        uint32_t subtreeSum = 0;
        for (uint32_t i = 0; i < slotCount_; ++i) {
            PeerRecord& r = children_[i];
            bool ping = false, dropped = false, stale = false;
            Endpoint to;
            uint32_t id = 0;
            const uint32_t now = clock_->Milliseconds();
            {
                std::lock_guard guard(r.lock);
                if (r.state == kPeerConnected) {
                    subtreeSum += r.subtreeFreeSlots;
                    ++connected;
                    ping = true;
                    to = r.endpoint;
                    id = r.connectionId;
                    r.pingTime = now;
                    if (++r.silence > kSilentLimit) {
                        FreeSlot(r);
                        dropped = true;
                    }
                } else if (r.state == kPeerPending) {
                    // Age is tested before silence because only a stale request gets its address
                    // barred; one that merely fell silent is freed without a penalty.
                    if (IsStale(r, now)) {
                        stale = true;
                        to = r.endpoint;
                        FreeSlot(r);
                    } else if (++r.silence > kSilentLimit) {
                        FreeSlot(r);
                    }
                }
            }
            if (stale) barred_.Bar(to.address, now);
            if (!ping) continue;
            // A child dropped just now still gets this last ping, built from the copies taken
            // before FreeSlot.
            Send(to, Datagram::PingChild(id, now));
            if (dropped) Raise([i](IUDPReceiveCallback& c) { c.OnDisconnectChild(i); });
            if (!clock_->SleepFor(d, stop)) return;
        }

        bool parentDropped = false;
        {
            const uint32_t now = clock_->Milliseconds();
            std::unique_lock guard(parent_.lock);
            if (parent_.state == kPeerConnected) {
                const uint32_t m = slotCount_;
                // The parent is told our own free slots and those of the whole subtree: with four
                // slots and two children reporting 3 and 5, that is 2 and 10. It ranks its
                // children by these numbers when it redirects a client.
                const auto ping = Datagram::PingParent(static_cast<uint8_t>(parent_.slotIndex),
                                                       parent_.connectionId, m - connected,
                                                       m + subtreeSum - connected, now);
                const Endpoint to = parent_.endpoint;
                parent_.pingTime = now;
                if (++parent_.silence > kSilentLimit) {
                    parent_.state = kPeerNone;
                    parentDropped = true;
                }
                guard.unlock();
                Send(to, ping);
            }
        }
        if (parentDropped) Raise([](IUDPReceiveCallback& c) { c.OnDisconnectParent(); });
        previous = connected;
        if (!clock_->SleepFor(d, stop)) return;
    }
}

// The caller must hold r.lock. The sample runs from our latest ping to now, both on our own clock,
// and the unsigned subtraction stays right when the millisecond counter wraps. ringCount stops at
// the ring's size and is at least one by the time it divides, so two samples of 40 and 60 give 50.
void UDP::AddSample(PeerRecord& r) {
    r.ring[r.ringNext] = static_cast<uint16_t>(clock_->Milliseconds() - r.pingTime);
    r.ringNext = (r.ringNext + 1) % r.ring.size();
    r.ringCount = std::min<uint32_t>(r.ringCount + 1, r.ring.size());
    uint32_t sum = 0;
    for (uint32_t i = 0; i < r.ringCount; ++i)
        sum += r.ring[i];
    r.meanDelay = sum / r.ringCount;
}

} // namespace VL4
