/*
 * Carries data to and from connected children and ends their links from either side. Each method
 * checks the slot number, then checks the state and copies what it needs under that slot's lock,
 * and sends or raises events only after releasing it. A link ended by DisconnectChild sends a
 * datagram to the child; one ended by the child's own leaving raises an event here.
 */
#include "platform/net/UDP.h"

#include "platform/files/ByteOrder.h"

namespace VL4 {

// The connected child slots: their data, their leaving and being sent away.

bool UDP::IsConnectedChild(const Endpoint& endpoint) {
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        if (children_[i].state == kPeerConnected && children_[i].endpoint == endpoint) return true;
    }
    return false;
}

void UDP::DisconnectChild(uint32_t slot, bool upstream) {
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    Endpoint to;
    uint32_t id;
    bool upstreamFlag;
    {
        std::lock_guard guard(r.lock);
        if (r.state != kPeerConnected) return;
        to = r.endpoint;
        id = r.connectionId;
        // Freed before the goodbye is sent, so a second call finds the slot unconnected and sends
        // nothing. The address and id were copied above because the slot may be claimed again at
        // once.
        FreeSlot(r);
    }
    {
        // Taken only after the slot's lock is released, so the two are not held together here.
        std::lock_guard guard(candidateLock_);
        upstreamFlag = upstream && resolved_ != local_;
    }
    Send(to, Datagram::Disconnect(id, upstreamFlag));
}

void UDP::OnLeaving(const uint8_t* data, size_t, const Endpoint& from) {
    const uint32_t slot = data[8];
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        // The id matters as well as the address: a late datagram from an earlier link of the same
        // peer must not end its new one.
        if (r.state != kPeerConnected || r.endpoint != from ||
            r.connectionId != LoadU32LE(data + 4))
            return;
        FreeSlot(r);
    }
    // Raised without the slot's lock, as the receiver may call GetChildState or SendToChild, which
    // take it.
    Raise([slot](IUDPReceiveCallback& c) { c.OnDisconnectChild(slot); });
}

void UDP::OnDataFromChild(const uint8_t* data, size_t size, const Endpoint& from) {
    const uint32_t slot = data[1];
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state != kPeerConnected || r.endpoint != from) return;
        // Data counts as a sign of life, so a child that keeps sending does not reach
        // kSilentLimit.
        r.silence = 0;
    }
    // The type and slot bytes are cut off: 10 bytes received deliver 8.
    Raise([&](IUDPReceiveCallback& c) { c.OnReceiveFromChild(slot, data + 2, size - 2); });
}

void UDP::SendToChild(uint32_t slot, const uint8_t* data, size_t length) {
    // Null data is accepted only with length 0, which sends an empty payload.
    if (slot >= slotCount_ || length > Datagram::kMaxDataPayload || (length && !data)) return;
    Endpoint to;
    {
        std::lock_guard guard(children_[slot].lock);
        if (children_[slot].state != kPeerConnected) return;
        to = children_[slot].endpoint;
    }
    Send(to, Datagram::DataToChild(data, length));
}

void UDP::SendToAllChildren(const uint8_t* data, size_t length) {
    if (length > Datagram::kMaxDataPayload || (length && !data)) return;
    // Slots are locked one at a time, so a child that leaves during the loop is just skipped.
    for (uint32_t i = 0; i < slotCount_; ++i)
        SendToChild(i, data, length);
}

int UDP::GetChildState(uint32_t slot) {
    if (slot >= slotCount_) return kPeerFree;
    std::lock_guard guard(children_[slot].lock);
    return static_cast<int>(children_[slot].state);
}

uint32_t UDP::GetChildDelay(uint32_t slot) {
    // A slot out of range gives 0, while a freed slot gives kNoDelay.
    if (slot >= slotCount_) return 0;
    std::lock_guard guard(children_[slot].lock);
    return children_[slot].meanDelay;
}

} // namespace VL4
