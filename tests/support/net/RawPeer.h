#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/Endpoint.h"

namespace kst_test {

// A plain UDP socket on 127.0.0.1 that speaks to a transport byte by byte: a scripted or
// hostile peer for the transport's tests.
class RawPeer {
public:
    RawPeer();
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    VL4::Endpoint GetEndpoint() const { return VL4::Endpoint::Loopback(port_); }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes);
    // The next datagram, or nothing after `timeout`.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout,
                                                VL4::Endpoint* from = nullptr);
    // The next datagram of `type`, skipping others; nothing after `timeout` in all.
    std::optional<std::vector<uint8_t>> ReceiveType(uint8_t type, std::chrono::milliseconds timeout,
                                                    VL4::Endpoint* from = nullptr);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace kst_test
