/*
 * Runs one UDP socket on an asio context whose single thread does the receiving, sending and
 * closing once Start has succeeded. Open has to bind the socket before Start, which queues the
 * first receive; each completed receive then queues the next. Send and Close post their work to
 * that thread, so the socket needs no lock.
 */
#include "platform/net/UDPSocket.h"

#include "port/os/ThreadStart.h"

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

namespace VL4 {

namespace asio = boost::asio;
using asio::ip::udp;

struct UDPSocket::Io {
    asio::io_context context;
    udp::socket socket{context};
    udp::endpoint lastSender;
};

namespace {

// asio's integer form of an address is in host byte order, so Endpoint::address must be too.
udp::endpoint ToAsio(const Endpoint& e) {
    return udp::endpoint(asio::ip::address_v4(e.address), e.port);
}

bool FromAsio(const udp::endpoint& e, Endpoint& out) {
    if (!e.address().is_v4()) return false;
    out.address = e.address().to_v4().to_uint();
    out.port = e.port();
    return true;
}

} // namespace

UDPSocket::UDPSocket() : io_(std::make_unique<Io>()) {}

UDPSocket::~UDPSocket() {
    Close();
}

bool UDPSocket::Open(bool loopbackOnly, uint16_t port) {
    boost::system::error_code ec;
    io_->socket.open(udp::v4(), ec);
    if (ec) return false;
    const auto address =
        loopbackOnly ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
    io_->socket.bind(udp::endpoint(address, port), ec);
    return !ec;
}

uint16_t UDPSocket::BoundPort() const {
    boost::system::error_code ec;
    const udp::endpoint bound = io_->socket.local_endpoint(ec);
    return ec ? 0 : bound.port();
}

bool UDPSocket::Start(size_t bufferSize, ReceiveHandler handler, std::string* whyNot) {
    receiveBuffer_.assign(bufferSize, 0);
    handler_ = std::move(handler);
    // A receive must be pending before the thread starts, because run() returns as soon as the
    // context has no work.
    StartReceive();
    thread_ = port::os::StartThread(whyNot, [io = io_.get()] { io->context.run(); });
    return thread_.joinable();
}

void UDPSocket::Send(const Endpoint& to, std::vector<uint8_t> bytes) {
    // The closure owns the bytes until they are sent; a failed send is dropped without notice.
    asio::post(io_->context, [io = io_.get(), to, bytes = std::move(bytes)] {
        if (!io->socket.is_open()) return;
        boost::system::error_code ec;
        io->socket.send_to(asio::buffer(bytes), ToAsio(to), 0, ec);
    });
}

void UDPSocket::StartReceive() {
    io_->socket.async_receive_from(asio::buffer(receiveBuffer_), io_->lastSender,
                                   [this](const boost::system::error_code& ec, size_t size) {
                                       if (ec == asio::error::operation_aborted ||
                                           !io_->socket.is_open())
                                           return;
                                       Endpoint from;
                                       // Other errors, or a sender that is not IPv4, skip the
                                       // handler but still listen again.
                                       if (!ec && FromAsio(io_->lastSender, from))
                                           handler_(receiveBuffer_.data(), size, from);
                                       StartReceive();
                                   });
}

void UDPSocket::Close() {
    if (!thread_.joinable()) return;
    // Posted work runs in order, so datagrams queued earlier go out before the socket closes. The
    // receive handler must not call Close: a thread cannot join itself.
    asio::post(io_->context, [io = io_.get()] {
        boost::system::error_code ec;
        io->socket.close(ec);
        io->context.stop();
    });
    thread_.join();
}

bool UDPSocket::Resolve(const char* host, uint16_t port, Endpoint& out) {
    // A context of its own lets this block the caller without involving a socket's thread.
    asio::io_context io;
    udp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(udp::v4(), host, std::to_string(port), ec);
    if (ec || results.empty()) return false;
    return FromAsio(results.begin()->endpoint(), out);
}

} // namespace VL4
