/*
 * Carries data over the parent link and ends it from either side. Each path checks parent_ under
 * its lock, copies what it needs and lets go of that lock before sending or raising a callback, so
 * a callback can call GetParentState without meeting a lock held here.
 */
#include "platform/net/UDP.h"

#include "platform/files/ByteOrder.h"

namespace VL4 {

// The connected parent link: its data, its end from either side.

void UDP::OnDisconnect(const uint8_t* data, size_t, const Endpoint& from) {
    {
        std::lock_guard guard(parent_.lock);
        // The connection id must match too, so that a late notice from an earlier link to the same
        // node cannot end the present one.
        if (parent_.state != kPeerConnected || parent_.endpoint != from ||
            parent_.connectionId != LoadU32LE(data + 4))
            return;
        parent_.state = kPeerNone;
    }
    Raise([](IUDPReceiveCallback& c) { c.OnDisconnectParent(); });
}

void UDP::OnDataFromParent(const uint8_t* data, size_t size, const Endpoint& from) {
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerConnected || parent_.endpoint != from) return;
        // Data counts as a sign of life just as a ping does, so a busy link is not dropped for
        // missing pings.
        parent_.silence = 0;
    }
    Raise([&](IUDPReceiveCallback& c) { c.OnReceiveFromParent(data + 1, size - 1); });
}

void UDP::DisconnectParent() {
    std::lock_guard attempt(attemptLock_);
    StopAttempt();
    Endpoint to;
    uint32_t id;
    uint8_t slot;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state == kPeerHello || parent_.state == kPeerRequest) {
            // An abandoned attempt: a late accept must not connect us after all.
            parent_.state = kPeerNone;
            return;
        }
        if (parent_.state != kPeerConnected) return;
        parent_.state = kPeerNone;
        to = parent_.endpoint;
        id = parent_.connectionId;
        slot = static_cast<uint8_t>(parent_.slotIndex);
    }
    Send(to, Datagram::Leaving(id, slot));
}

int UDP::GetParentState() {
    std::lock_guard guard(parent_.lock);
    return static_cast<int>(parent_.state);
}

uint32_t UDP::GetParentDelay() {
    std::lock_guard guard(parent_.lock);
    return parent_.meanDelay;
}

// Data that is too long, null with a nonzero length, or offered without a connected parent is
// dropped without telling the caller. An empty message is still sent, even with a null pointer.
void UDP::SendToParent(const uint8_t* data, size_t length) {
    if (length > Datagram::kMaxDataPayload || (length && !data)) return;
    Endpoint to;
    uint8_t slot;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerConnected) return;
        to = parent_.endpoint;
        slot = static_cast<uint8_t>(parent_.slotIndex);
    }
    Send(to, Datagram::DataToParent(slot, data, length));
}

} // namespace VL4
