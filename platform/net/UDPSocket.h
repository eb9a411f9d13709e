#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Endpoint.h"

namespace VL4 {

// The one IPv4 UDP socket of a transport and the thread that owns it. Only that thread
// touches the socket: received datagrams are handed out from it, and datagrams to send are
// queued to it from any thread.
class UDPSocket {
public:
    using ReceiveHandler =
        std::function<void(const uint8_t* data, size_t size, const Endpoint& from)>;

    UDPSocket();
    ~UDPSocket();
    UDPSocket(const UDPSocket&) = delete;
    UDPSocket& operator=(const UDPSocket&) = delete;

    // Binds 127.0.0.1 or every local address at `port` (0: the system picks one).
    bool Open(bool loopbackOnly, uint16_t port);
    // The bound port; 0 when the system cannot tell it.
    uint16_t BoundPort() const;
    // Starts the socket's thread, which passes every IPv4 datagram of at most `bufferSize`
    // bytes to `handler` until Close; false, with the system's reason in *whyNot, when the
    // machine refuses the thread.
    bool Start(size_t bufferSize, ReceiveHandler handler, std::string* whyNot);
    void Send(const Endpoint& to, std::vector<uint8_t> bytes);
    // Closes the socket after the datagrams already queued and joins the socket's thread.
    void Close();

    // The first IPv4 address of `host`; false when it cannot be resolved.
    static bool Resolve(const char* host, uint16_t port, Endpoint& out);

private:
    void StartReceive();

    struct Io;
    std::unique_ptr<Io> io_;
    std::vector<uint8_t> receiveBuffer_;
    ReceiveHandler handler_;
    std::thread thread_;
};

} // namespace VL4
