#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/net/IUDPReceiveCallback.h"

namespace VL4 {

// States of a peer record. Child slots use Connected, Free, Pending and Rejected; the parent
// link uses Connected, None (= Free), Hello, Request, Failed and Rejected.
enum UDPPeerState : uint32_t {
    kPeerConnected = 0,
    kPeerFree = 1,
    kPeerNone = 1,
    kPeerPending = 2,
    kPeerHello = 3,
    kPeerRequest = 4,
    kPeerFailed = 7,
    kPeerRejected = 10,
};

// The peer transport: one UDP socket with a parent link and a fixed number of child slots.
// Called from the game thread; events go to the receive callback.
class IUDP {
public:
    static constexpr uint32_t kNoDelay = 0x0FFFFFFF;
    static constexpr uint16_t kKeepRequest = 0xFFFF;
    static constexpr int kResendReply = -1;

    virtual ~IUDP() = default;

    virtual bool Open(uint32_t maxChildren, uint16_t port, const char* idName) = 0;
    virtual void Close() = 0;
    // False when the host cannot be resolved (or the transport is not open).
    virtual bool Connect(const char* host, uint16_t port, const uint8_t* request,
                         uint16_t length) = 0;
    virtual void Reconnect() = 0;
    virtual void DisconnectParent() = 0;
    virtual int GetParentState() = 0;
    virtual void SendToParent(const uint8_t* data, size_t length) = 0;
    virtual void AcceptChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) = 0;
    virtual void RejectChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) = 0;
    virtual void DisconnectChild(uint32_t slot, bool upstream) = 0;
    virtual void SendToChild(uint32_t slot, const uint8_t* data, size_t length) = 0;
    virtual void SendToAllChildren(const uint8_t* data, size_t length) = 0;
    virtual int GetChildState(uint32_t slot) = 0;
    virtual uint32_t GetParentDelay() = 0;
    virtual uint32_t GetChildDelay(uint32_t slot) = 0;
    virtual void SetReceiveCallback(IUDPReceiveCallback* callback) = 0;
};

} // namespace VL4
