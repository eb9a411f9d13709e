#include "tests/support/net/RawPeer.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kst_test {

RawPeer::RawPeer(uint32_t address) : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address_);
    // Port 0 lets the kernel pick a free one; getsockname then reads it back for GetEndpoint.
    bound.sin_port = 0;
    socklen_t size = sizeof(bound);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        ::close(fd_);
        // Makes IsOpen false and keeps the destructor from closing the descriptor twice.
        fd_ = -1;
        return;
    }
    port_ = ntohs(bound.sin_port);
}

RawPeer::~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
}

void RawPeer::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
}

std::optional<std::vector<uint8_t>> RawPeer::Receive(std::chrono::milliseconds timeout,
                                                     VL4::Endpoint* from) {
    // A signal that lands in the wait (a fuzzer's timer) ends it early: it goes on for the time
    // that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of ending early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // Clamped because a negative timeout would make poll wait forever.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) break;
        if (ready == 0 || errno != EINTR) return std::nullopt;
    }
    // Larger than any IPv4 UDP payload (65507 bytes), so nothing is cut off.
    std::vector<uint8_t> buffer(65536);
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    ssize_t n;
    do
        n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       &size);
    while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    if (from) *from = VL4::Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    return buffer;
}

std::optional<std::vector<uint8_t>>
RawPeer::ReceiveType(uint8_t type, std::chrono::milliseconds timeout, VL4::Endpoint* from) {
    // One deadline covers all tries: with 100 ms, a wrong type after 30 ms leaves 70.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Past the deadline a zero wait still takes queued datagrams, so the count bounds the loop
    // under a steady stream.
    for (int i = 0; i < 100000; ++i) {
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        // Skipped datagrams overwrite from too; it matches the result only on success.
        auto d = Receive(left, from);
        if (!d) break;
        // UDP allows empty datagrams, which have no type byte to read.
        if (!d->empty() && (*d)[0] == type) return d;
    }
    return std::nullopt;
}

} // namespace kst_test
