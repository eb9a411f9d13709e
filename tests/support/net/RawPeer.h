#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/Endpoint.h"

namespace kst_test {

// A plain UDP socket on a loopback address that speaks to a transport (on 127.0.0.1) byte by
// byte: a scripted or hostile peer for the transport's tests. Peers on other addresses of
// 127.0.0.0/8 stand for strangers behind other addresses.
class RawPeer {
public:
    explicit RawPeer(uint32_t address = 0x7F000001u);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    VL4::Endpoint GetEndpoint() const { return VL4::Endpoint{address_, port_}; }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes);
    // The next datagram, or nothing after `timeout`.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout,
                                                VL4::Endpoint* from = nullptr);
    // The next datagram of `type`, skipping others; nothing after `timeout` in all.
    std::optional<std::vector<uint8_t>> ReceiveType(uint8_t type, std::chrono::milliseconds timeout,
                                                    VL4::Endpoint* from = nullptr);

private:
    int fd_ = -1;
    uint32_t address_ = 0;
    uint16_t port_ = 0;
};

} // namespace kst_test
