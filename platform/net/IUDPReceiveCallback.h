#pragma once

#include <cstddef>
#include <cstdint>

namespace VL4 {

// Events of a transport. They are raised on the transport's own threads (receive, keep-alive,
// connect) with no transport lock held; data pointers are valid only during the call. A
// receiver may call the transport's operations from inside (a new Connect from the run-out
// report included), except SetReceiveCallback and Close, which wait for the threads that
// raise events.
class IUDPReceiveCallback {
public:
    virtual ~IUDPReceiveCallback() = default;

    virtual void OnConnectRequest(uint32_t slot, uint32_t value, const uint8_t* data,
                                  size_t length) = 0;
    virtual void OnDisconnectChild(uint32_t slot) = 0;
    virtual void OnReceiveFromChild(uint32_t slot, const uint8_t* data, size_t length) = 0;
    virtual void OnConnectComplete(uint32_t slot, uint32_t value, const uint8_t* data,
                                   size_t length) = 0;
    virtual void OnConnectReject(uint32_t value, const uint8_t* data, size_t length) = 0;
    virtual void OnDisconnectParent() = 0;
    virtual void OnReceiveFromParent(const uint8_t* data, size_t length) = 0;
};

} // namespace VL4
