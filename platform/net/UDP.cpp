#include "platform/net/UDP.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>

#include "platform/files/ByteOrder.h"
#include "platform/net/Fragments.h"
#include "platform/net/NetClock.h"

namespace VL4 {

namespace asio = boost::asio;
using asio::ip::udp;

struct UDP::Socket {
    asio::io_context io;
    std::shared_ptr<udp::socket> socket;
    udp::endpoint lastSender;
    std::vector<uint8_t> receiveBuffer;
};

namespace {

// Budget of the datagrams anybody may send (hellos, relay requests, probes, slot claims):
// far above what a few peers behind one address send, far below a flood.
constexpr uint32_t kSourceBurst = 1024;
constexpr uint32_t kSourcePerSecond = 512;
constexpr size_t kMaxSources = 1024;
// Only the parent may introduce, so its own bucket needs room for one source.
constexpr size_t kIntroducers = 1;

udp::endpoint ToAsio(const Endpoint& e) {
    return udp::endpoint(asio::ip::address_v4(e.address), e.port);
}

bool FromAsio(const udp::endpoint& e, Endpoint& out) {
    if (!e.address().is_v4()) return false;
    out.address = e.address().to_v4().to_uint();
    out.port = e.port();
    return true;
}

// Connection ids tell a link's datagrams from forged ones, so they must not be guessable.
uint32_t NewConnectionId() {
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::lock_guard guard(lock);
    uint32_t id = 0;
    while (id == 0)
        id = static_cast<uint32_t>(engine());
    return id;
}

} // namespace

std::shared_ptr<UDP> UDP::Create(UDPOptions options) {
    return std::make_shared<UDP>(std::move(options));
}

UDP::UDP(UDPOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : NetClock::Shared()),
      limiter_(kSourceBurst, kSourcePerSecond, kMaxSources),
      fanOutLimiter_(kFanOutBurst, kFanOutPerSecond, kMaxSources),
      introductionLimiter_(kSourceBurst, kSourcePerSecond, kIntroducers) {}

UDP::~UDP() {
    Close();
}

ApplicationId UDP::DefaultApplicationId() {
    // Shared by every build of this program; peers with another id are not ours.
    return {0x4B, 0x53, 0x54, 0x2D, 0x9C, 0x31, 0x4E, 0x07,
            0xA6, 0x58, 0x1D, 0xE2, 0x73, 0xB0, 0x95, 0x4A};
}

ApplicationId UDP::ApplicationIdFor(const char* name) {
    const ApplicationId base = DefaultApplicationId();
    boost::uuids::uuid ns;
    std::copy(base.begin(), base.end(), ns.begin());
    boost::uuids::name_generator_sha1 generate(ns);
    const boost::uuids::uuid id = generate(name, std::strlen(name));
    ApplicationId out;
    std::copy(id.begin(), id.end(), out.begin());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

bool UDP::ProbeLocalPort(uint16_t& port) {
    boost::system::error_code ec;
    const udp::endpoint bound = net_->socket->local_endpoint(ec);
    if (ec || bound.port() == 0) return false;
    port = bound.port();
    return true;
}

bool UDP::Open(uint32_t maxChildren, uint16_t port, const char* idName) {
    Close();
    if (port == 0xFFFF) return false;

    auto net = std::make_unique<Socket>();
    net->socket = std::make_shared<udp::socket>(net->io);
    boost::system::error_code ec;
    net->socket->open(udp::v4(), ec);
    if (ec) return false;
    const auto address =
        options_.loopbackOnly ? asio::ip::address_v4::loopback() : asio::ip::address_v4::any();
    net->socket->bind(udp::endpoint(address, port), ec);
    if (ec) return false;
    net_ = std::move(net);

    uint16_t learned = port;
    if (!ProbeLocalPort(learned)) {
        net_.reset();
        return false;
    }
    local_ = Endpoint::Loopback(learned);
    {
        std::lock_guard guard(candidateLock_);
        publicEndpoint_ = local_;
        resolved_ = local_;
        introducer_ = local_;
        connectTarget_ = local_;
        candidateCount_ = 0;
    }
    applicationId_ = idName ? ApplicationIdFor(idName) : DefaultApplicationId();

    slotCount_ = std::min(maxChildren, kMaxChildren);
    children_ = std::make_unique<PeerRecord[]>(slotCount_);
    for (uint32_t i = 0; i < slotCount_; ++i)
        children_[i].slotIndex = i;
    {
        std::lock_guard guard(parent_.lock);
        parent_.state = kPeerNone;
        parent_.meanDelay = kNoDelay;
        parent_.ringCount = parent_.ringNext = 0;
    }
    {
        std::lock_guard guard(probeLock_);
        probes_.clear();
        probePartners_.clear();
    }
    {
        std::lock_guard guard(barredLock_);
        barredUntil_.clear();
    }
    net_->receiveBuffer.assign(kBufferSize, 0);

    running_ = true;
    StartReceive();
    Socket* n = net_.get();
    receiveThread_ = std::thread([n] { n->io.run(); });
    keepAliveStop_ = std::stop_source();
    keepAliveThread_ =
        std::thread([this, token = keepAliveStop_.get_token()] { KeepAliveThread(token); });
    connectStop_ = std::stop_source();
    attemptStop_ = std::stop_source();
    queuedAttempt_.reset();
    attemptRunning_ = false;
    connectThread_ =
        std::thread([this, token = connectStop_.get_token()] { ConnectThread(token); });
    paceStop_ = std::stop_source();
    paceThread_ = std::thread([this, token = paceStop_.get_token()] { PaceThread(token); });
    return true;
}

void UDP::Close() {
    if (!running_) {
        net_.reset();
        return;
    }
    DisconnectParent();
    bool upstream;
    {
        std::lock_guard guard(candidateLock_);
        upstream = resolved_ != local_;
    }
    for (uint32_t i = 0; i < slotCount_; ++i)
        DisconnectChild(i, upstream);
    StopConnectThread();
    keepAliveStop_.request_stop();
    if (keepAliveThread_.joinable()) keepAliveThread_.join();
    paceStop_.request_stop();
    if (paceThread_.joinable()) paceThread_.join();

    // Queued after the goodbyes above, so they still go out before the socket closes.
    Socket* n = net_.get();
    asio::post(n->io, [n] {
        boost::system::error_code ec;
        n->socket->close(ec);
        n->io.stop();
    });
    if (receiveThread_.joinable()) receiveThread_.join();
    {
        // Replies still on their way are dropped: their children are gone.
        std::lock_guard guard(paceLock_);
        paced_.clear();
    }
    running_ = false;
    net_.reset();
    children_.reset();
    slotCount_ = 0;
}

void UDP::SetReceiveCallback(IUDPReceiveCallback* callback) {
    std::unique_lock guard(callbackLock_);
    callback_ = callback;
}

template <class F> void UDP::Raise(F&& event) {
    std::shared_lock guard(callbackLock_);
    if (callback_) event(*callback_);
}

// ---------------------------------------------------------------------------------------------
// Socket

void UDP::Send(const Endpoint& to, std::vector<uint8_t> bytes) {
    Socket* n = net_.get();
    if (!n || !running_) return;
    // Only the receive thread touches the socket; the others hand it their datagrams.
    asio::post(n->io, [n, to, bytes = std::move(bytes)] {
        if (!n->socket->is_open()) return;
        boost::system::error_code ec;
        n->socket->send_to(asio::buffer(bytes), ToAsio(to), 0, ec);
    });
}

void UDP::StartReceive() {
    Socket* n = net_.get();
    n->socket->async_receive_from(asio::buffer(n->receiveBuffer), n->lastSender,
                                  [this, n](const boost::system::error_code& ec, size_t size) {
                                      if (ec == asio::error::operation_aborted ||
                                          !n->socket->is_open())
                                          return;
                                      Endpoint from;
                                      if (!ec && FromAsio(n->lastSender, from))
                                          Dispatch(n->receiveBuffer.data(), size, from);
                                      StartReceive();
                                  });
}

void UDP::Dispatch(const uint8_t* data, size_t size, const Endpoint& from) {
    if (!Datagram::HasValidLength(data, size)) return;
    switch (static_cast<DatagramType>(data[0])) {
    case DatagramType::EchoFromParent:
    case DatagramType::EchoFromChild:
        OnEcho(data, from);
        break;
    case DatagramType::RelayRequest:
        OnRelayRequest(data, from);
        break;
    case DatagramType::RelayIntroduce:
        OnRelayIntroduce(data, from);
        break;
    case DatagramType::GoAhead:
        OnGoAhead(from);
        break;
    case DatagramType::PingChild:
        OnPingFromParent(data, from);
        break;
    case DatagramType::PingParent:
        OnPingFromChild(data, from);
        break;
    case DatagramType::Probe:
        OnProbe(data, from);
        break;
    case DatagramType::Hello:
        OnHello(data, from);
        break;
    case DatagramType::RequestFragment:
        OnRequestFragment(data, from);
        break;
    case DatagramType::AcceptFragment:
    case DatagramType::RejectFragment:
        OnReplyFragment(data, from);
        break;
    case DatagramType::Redirect:
        OnRedirect(data, from);
        break;
    case DatagramType::Disconnect:
        OnDisconnect(data, from);
        break;
    case DatagramType::Leaving:
        OnLeaving(data, from);
        break;
    case DatagramType::DataToChild:
        OnDataFromParent(data, size, from);
        break;
    case DatagramType::DataToParent:
        OnDataFromChild(data, size, from);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers over the records

void UDP::AddSample(PeerRecord& r) {
    r.ring[r.ringNext] = static_cast<uint16_t>(clock_->Milliseconds() - r.pingTime);
    r.ringNext = (r.ringNext + 1) % r.ring.size();
    r.ringCount = std::min<uint32_t>(r.ringCount + 1, r.ring.size());
    uint32_t sum = 0;
    for (uint32_t i = 0; i < r.ringCount; ++i)
        sum += r.ring[i];
    r.meanDelay = sum / r.ringCount;
}

void UDP::FreeSlot(PeerRecord& r) {
    r.state = kPeerFree;
    r.requestBytes = {};
    r.requestBits = {};
    r.replyBytes = {};
    r.replyBits = {};
    r.requestReported = false;
    r.replyResent = false;
    r.reachable = 0;
    r.meanDelay = kNoDelay;
    r.ringCount = r.ringNext = 0;
}

void UDP::ClearReply(PeerRecord& r) {
    r.replyBytes.clear();
    r.replyBits.clear();
}

bool UDP::IsCandidate(const Endpoint& from) {
    std::lock_guard guard(candidateLock_);
    if (from == connectTarget_) return true;
    for (uint32_t i = 0; i < candidateCount_; ++i)
        if (candidates_[i] == from) return true;
    return false;
}

bool UDP::IsConnectedChild(const Endpoint& endpoint) {
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        if (children_[i].state == kPeerConnected && children_[i].endpoint == endpoint) return true;
    }
    return false;
}

bool UDP::ProbeReachable(const Endpoint& endpoint) {
    std::lock_guard guard(probeLock_);
    auto it = probes_.find(endpoint);
    return it != probes_.end() && it->second.reachable != 0;
}

Endpoint UDP::GetPublicEndpoint() {
    std::lock_guard guard(candidateLock_);
    return publicEndpoint_;
}

size_t UDP::GetProbeTableSize() {
    std::lock_guard guard(probeLock_);
    return probes_.size();
}

// ---------------------------------------------------------------------------------------------
// Keep-alive and round trips

void UDP::OnEcho(const uint8_t* data, const Endpoint& from) {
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

void UDP::OnPingFromParent(const uint8_t* data, const Endpoint& from) {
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

void UDP::OnPingFromChild(const uint8_t* data, const Endpoint& from) {
    const uint32_t slot = data[1];
    const uint32_t id = LoadU32LE(data + 4);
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
                    if (IsStale(r, now)) {
                        stale = true;
                        to = r.endpoint;
                        FreeSlot(r);
                    } else if (++r.silence > kSilentLimit) {
                        FreeSlot(r);
                    }
                }
            }
            if (stale) BarClaims(to.address, now);
            if (!ping) continue;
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

// ---------------------------------------------------------------------------------------------
// Introductions and probes

void UDP::OnRelayRequest(const uint8_t* data, const Endpoint& from) {
    Endpoint candidate;
    if (!Endpoint::ReadRecord(data + 4, candidate)) return;
    const uint32_t now = clock_->Milliseconds();
    if (!limiter_.Allow(from.address, now)) return;
    {
        // Only a client that has been saying hello to us may ask us to introduce it.
        std::lock_guard guard(probeLock_);
        if (probes_.find(from) == probes_.end()) return;
    }
    if (!IsConnectedChild(candidate)) return;
    // What a stranger makes us send to a child comes out of its fan-out budget.
    if (!fanOutLimiter_.Allow(from.address, now)) return;
    Send(candidate, Datagram::RelayIntroduce(from));
}

void UDP::OnRelayIntroduce(const uint8_t* data, const Endpoint& from) {
    Endpoint client;
    if (!Endpoint::ReadRecord(data + 4, client)) return;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerConnected || parent_.endpoint != from) return;
    }
    if (!introductionLimiter_.Allow(from.address, clock_->Milliseconds())) return;
    Send(client, Datagram::GoAhead());
}

void UDP::OnGoAhead(const Endpoint& from) {
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerHello && parent_.state != kPeerRequest) return;
    }
    {
        std::lock_guard guard(candidateLock_);
        bool known = from == connectTarget_;
        for (uint32_t i = 0; i < candidateCount_ && !known; ++i)
            known = candidates_[i] == from;
        if (!known) return;
        connectTarget_ = from;
    }
    std::lock_guard guard(parent_.lock);
    if (parent_.state == kPeerHello) parent_.state = kPeerRequest;
}

void UDP::OnProbe(const uint8_t* data, const Endpoint& from) {
    const uint8_t step = data[1];
    Endpoint named;
    if (step > 2 || !Endpoint::ReadRecord(data + 4, named)) return;
    if (!limiter_.Allow(from.address, clock_->Milliseconds())) return;

    uint32_t parentState;
    Endpoint parentEndpoint;
    {
        std::lock_guard guard(parent_.lock);
        parentState = parent_.state;
        parentEndpoint = parent_.endpoint;
    }
    const bool connecting = parentState == kPeerHello || parentState == kPeerRequest;

    if (step == 0) {
        // From our parent, or from a node we are connecting through.
        const bool fromParent = parentState == kPeerConnected && from == parentEndpoint;
        if (!fromParent && !(connecting && IsCandidate(from))) return;
        {
            std::lock_guard guard(probeLock_);
            if (std::find(probePartners_.begin(), probePartners_.end(), named) ==
                probePartners_.end()) {
                if (probePartners_.size() >= kMaxProbePartners) probePartners_.pop_front();
                probePartners_.push_back(named);
            }
        }
        Send(named, Datagram::Probe(1, from));
    } else if (step == 1) {
        // Only from a node that our parent or candidate told us about.
        if (parentState != kPeerConnected && !connecting) return;
        {
            std::lock_guard guard(probeLock_);
            if (std::find(probePartners_.begin(), probePartners_.end(), from) ==
                probePartners_.end())
                return;
        }
        Endpoint target;
        {
            std::lock_guard guard(candidateLock_);
            target = connectTarget_;
        }
        Send(target, Datagram::Probe(2, from));
    } else {
        const bool child = IsConnectedChild(from);
        std::lock_guard guard(probeLock_);
        auto it = probes_.find(from);
        if (it == probes_.end()) {
            if (!child) return;
            if (probes_.size() >= kMaxProbeEntries) return;
            it = probes_.emplace(from, ProbeEntry{}).first;
        }
        it->second.reachable = 1;
        it->second.lastSeen = clock_->Milliseconds();
    }
}

// ---------------------------------------------------------------------------------------------
// Parent side of the connect procedure

void UDP::OnHello(const uint8_t* data, const Endpoint& from) {
    if (slotCount_ == 0) return;
    if (!std::equal(applicationId_.begin(), applicationId_.end(), data + 1)) return;
    const uint32_t now = clock_->Milliseconds();
    if (!limiter_.Allow(from.address, now)) return;
    const uint32_t id = LoadU32LE(data + 20);

    std::vector<std::pair<uint32_t, Endpoint>> connected;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        if (children_[i].state != kPeerConnected) continue;
        if (children_[i].endpoint == from && children_[i].connectionId == id) return;
        connected.emplace_back(i, children_[i].endpoint);
    }

    uint32_t helloCount = 0;
    bool fromReachable = false;
    // Probing writes to every child; a stranger's hellos may make us do that only so often.
    const bool probe = !connected.empty() && fanOutLimiter_.Allow(from.address, now);
    for (const auto& [slot, endpoint] : connected) {
        const bool reachable = ProbeReachable(endpoint);
        {
            std::lock_guard guard(children_[slot].lock);
            if (children_[slot].reachable == 0 && reachable) children_[slot].reachable = 1;
        }
        {
            std::lock_guard guard(probeLock_);
            auto it = probes_.find(from);
            if (it == probes_.end()) {
                if (probes_.size() >= kMaxProbeEntries) {
                    auto oldest = probes_.begin();
                    for (auto p = probes_.begin(); p != probes_.end(); ++p)
                        if (int32_t(p->second.lastSeen - oldest->second.lastSeen) < 0) oldest = p;
                    probes_.erase(oldest);
                }
                it = probes_.emplace(from, ProbeEntry{}).first;
            }
            ++it->second.helloCount;
            it->second.lastSeen = now;
        }
        if (!probe) continue;
        Send(from, Datagram::Probe(0, endpoint));
        Send(endpoint, Datagram::Probe(0, from));
    }
    {
        std::lock_guard guard(probeLock_);
        auto it = probes_.find(from);
        if (it != probes_.end()) {
            helloCount = it->second.helloCount;
            fromReachable = it->second.reachable != 0;
        }
    }

    const uint32_t n = static_cast<uint32_t>(connected.size());
    const uint32_t m = slotCount_;
    if (n < m) {
        const bool lastSlot = n != 0 && n == m - 1;
        if (!lastSlot || fromReachable) {
            Send(from, Datagram::GoAhead());
            return;
        }
        if (helloCount < kHellosBeforeRedirect) return;
    }
    SendRedirect(from);
}

void UDP::SendRedirect(const Endpoint& to) {
    struct Child {
        uint32_t slot;
        Endpoint endpoint;
        uint32_t freeSlots, subtreeFree;
        bool usable;
    };
    std::vector<Child> children;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        PeerRecord& r = children_[i];
        std::lock_guard guard(r.lock);
        children.push_back({i, r.endpoint, r.freeSlots, r.subtreeFreeSlots,
                            r.state == kPeerConnected && r.reachable != 0});
    }
    std::vector<uint32_t> picks;
    const size_t limit = std::min<size_t>(Datagram::kMaxRedirectCandidates, slotCount_);
    while (picks.size() < limit) {
        uint32_t highest = 0, lowest = std::numeric_limits<uint32_t>::max();
        int best = -1, fallback = -1;
        for (size_t i = 0; i < children.size(); ++i) {
            const Child& c = children[i];
            if (!c.usable || std::find(picks.begin(), picks.end(), i) != picks.end()) continue;
            if (c.freeSlots >= highest) {
                fallback = static_cast<int>(i);
                highest = c.freeSlots;
                if (c.subtreeFree != 0 && c.subtreeFree < lowest) {
                    best = static_cast<int>(i);
                    lowest = c.subtreeFree;
                }
            }
        }
        const int pick = best >= 0 ? best : fallback;
        if (pick < 0) break;
        picks.push_back(static_cast<uint32_t>(pick));
    }
    if (picks.empty()) return;
    {
        // The first pick will probably take the client: count it as taken until its next ping.
        PeerRecord& r = children_[children[picks[0]].slot];
        std::lock_guard guard(r.lock);
        if (r.freeSlots != 0) --r.freeSlots;
        if (r.subtreeFreeSlots != 0) --r.subtreeFreeSlots;
    }
    std::array<Endpoint, Datagram::kMaxRedirectCandidates> list{};
    for (size_t i = 0; i < picks.size(); ++i)
        list[i] = children[picks[i]].endpoint;
    Send(to, Datagram::Redirect(to, list.data(), static_cast<uint32_t>(picks.size())));
}

void UDP::OnRequestFragment(const uint8_t* data, const Endpoint& from) {
    if (slotCount_ == 0) return;
    if (!std::equal(applicationId_.begin(), applicationId_.end(), data + 1)) return;
    const FragmentHeader f = Datagram::ReadFragmentHeader(data);
    if (!Fragments::IsWellFormed(f)) return;
    const uint32_t id = LoadU32LE(data + 20);
    const uint32_t value = LoadU32LE(data + 24);
    const uint8_t* bytes = data + Datagram::FragmentDataOffset(data[0]);
    const uint32_t now = clock_->Milliseconds();

    for (uint32_t i = 0; i < slotCount_; ++i) {
        PeerRecord& r = children_[i];
        std::unique_lock guard(r.lock);
        if (r.endpoint != from || r.connectionId != id) continue;
        if (r.state == kPeerConnected || r.state == kPeerRejected) {
            // The client has not heard our answer yet. Repeat it, but at most once per step
            // of its connect thread, so that a request cannot be turned into a reply flood.
            if (r.replyResent && now - r.replyResentAt < kReplyResendMs) return;
            r.replyResent = true;
            r.replyResentAt = now;
            const ReplyKind kind =
                r.state == kPeerConnected ? ReplyKind::Accept : ReplyKind::Reject;
            guard.unlock();
            QueueReply(kind, i);
            return;
        }
        if (r.state != kPeerPending) continue;
        if (IsStale(r, now)) {
            // Its fragments kept the slot from falling silent, not from growing old.
            FreeSlot(r);
            guard.unlock();
            BarClaims(from.address, now);
            return;
        }
        if (f.total != r.requestBytes.size() || value != r.value) return;
        if (!Fragments::Store(r.requestBits, r.requestBytes, f, bytes)) return;
        r.silence = 0;
        if (r.requestReported || !Fragments::IsComplete(r.requestBits)) return;
        r.requestReported = true;
        const std::vector<uint8_t> request = r.requestBytes;
        guard.unlock();
        Raise([&](IUDPReceiveCallback& c) {
            c.OnConnectRequest(i, value, request.data(), request.size());
        });
        return;
    }

    // A new request claims a slot. One address may hold only a few pending slots at a time,
    // and none for a while after one of them went stale, so strangers cannot keep the slots
    // with requests that never complete.
    uint32_t pendingFromAddress = 0;
    uint32_t claim = slotCount_;
    std::vector<uint32_t> staleAddresses;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        std::lock_guard guard(children_[i].lock);
        PeerRecord& r = children_[i];
        if (IsStale(r, now)) {
            staleAddresses.push_back(r.endpoint.address);
            FreeSlot(r);
        }
        if (r.state == kPeerPending && r.endpoint.address == from.address) ++pendingFromAddress;
        if ((r.state == kPeerFree || r.state == kPeerRejected) && claim == slotCount_) claim = i;
    }
    for (const uint32_t address : staleAddresses)
        BarClaims(address, now);
    if (claim == slotCount_ || pendingFromAddress >= kMaxPendingPerAddress) return;
    if (IsBarred(from.address, now)) return;
    // Only this thread claims slots, so the one found above is still free or rejected.
    if (!limiter_.Allow(from.address, now)) return;

    PeerRecord& r = children_[claim];
    std::unique_lock guard(r.lock);
    FreeSlot(r);
    r.endpoint = from;
    r.connectionId = id;
    r.value = value;
    r.silence = 0;
    r.claimedAt = now;
    r.freeSlots = 0;
    r.subtreeFreeSlots = 0;
    Fragments::Begin(r.requestBits, r.requestBytes, f);
    Fragments::Store(r.requestBits, r.requestBytes, f, bytes);
    r.state = kPeerPending;
    if (!Fragments::IsComplete(r.requestBits)) return;
    r.requestReported = true;
    const std::vector<uint8_t> request = r.requestBytes;
    guard.unlock();
    Raise([&](IUDPReceiveCallback& c) {
        c.OnConnectRequest(claim, value, request.data(), request.size());
    });
}

bool UDP::IsStale(const PeerRecord& r, uint32_t now) {
    return r.state == kPeerPending && now - r.claimedAt >= kPendingLifetimeMs;
}

void UDP::BarClaims(uint32_t address, uint32_t now) {
    std::lock_guard guard(barredLock_);
    if (barredUntil_.size() >= kMaxBarredAddresses && !barredUntil_.contains(address)) {
        std::erase_if(barredUntil_, [now](const auto& e) { return int32_t(e.second - now) <= 0; });
        if (barredUntil_.size() >= kMaxBarredAddresses) {
            auto soonest = barredUntil_.begin();
            for (auto e = barredUntil_.begin(); e != barredUntil_.end(); ++e)
                if (int32_t(e->second - soonest->second) < 0) soonest = e;
            barredUntil_.erase(soonest);
        }
    }
    barredUntil_[address] = now + kPendingLifetimeMs;
}

bool UDP::IsBarred(uint32_t address, uint32_t now) {
    std::lock_guard guard(barredLock_);
    const auto it = barredUntil_.find(address);
    if (it == barredUntil_.end()) return false;
    if (int32_t(it->second - now) > 0) return true;
    barredUntil_.erase(it);
    return false;
}

void UDP::AcceptChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    Answer(ReplyKind::Accept, slot, value, reply, length);
}

void UDP::RejectChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    Answer(ReplyKind::Reject, slot, value, reply, length);
}

void UDP::Answer(ReplyKind kind, uint32_t slot, uint32_t value, const uint8_t* reply, int length) {
    if (slot >= slotCount_) return;
    const uint32_t answered = kind == ReplyKind::Accept ? kPeerConnected : kPeerRejected;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state == kPeerPending) {
            if (length == kResendReply) return;
            if (length < 0 || size_t(length) > Datagram::kMaxPayload || (length > 0 && !reply))
                return;
            r.value = value;
            r.replyBytes.assign(reply, reply + length);
            r.requestBytes = {};
            r.requestBits = {};
            r.state = answered;
        } else if (r.state != answered) {
            return;
        }
    }
    QueueReply(kind, slot);
}

void UDP::QueueReply(ReplyKind kind, uint32_t slot) {
    PeerRecord& r = children_[slot];
    PacedReply paced;
    paced.slot = slot;
    {
        std::lock_guard guard(r.lock);
        const uint32_t expected = kind == ReplyKind::Accept ? kPeerConnected : kPeerRejected;
        if (r.state != expected) return;
        paced.to = r.endpoint;
        paced.connectionId = r.connectionId;
        for (const FragmentHeader& f : Fragments::Split(r.replyBytes.size())) {
            if (kind == ReplyKind::Accept)
                paced.datagrams.push_back(Datagram::AcceptFragment(static_cast<uint8_t>(slot),
                                                                   r.connectionId, r.endpoint,
                                                                   r.value, f, r.replyBytes.data()));
            else
                paced.datagrams.push_back(
                    Datagram::RejectFragment(r.value, f, r.replyBytes.data()));
        }
    }
    std::lock_guard guard(paceLock_);
    for (PacedReply& p : paced_) {
        if (p.slot != slot) continue;
        // A repeat of the reply still on its way adds nothing; a reply to an earlier client of
        // the slot is not wanted any more.
        if (p.connectionId != paced.connectionId || p.to != paced.to) p = std::move(paced);
        return;
    }
    paced_.push_back(std::move(paced));
    paceChanged_.notify_all();
}

void UDP::PaceThread(std::stop_token stop) {
    struct Out {
        uint32_t slot, connectionId;
        Endpoint to;
        std::vector<uint8_t> datagram;
    };
    std::vector<Out> round;
    for (;;) {
        bool more;
        {
            std::unique_lock lock(paceLock_);
            paceChanged_.wait(lock, stop, [this] { return !paced_.empty(); });
            if (stop.stop_requested()) return;
            round.clear();
            for (PacedReply& p : paced_)
                round.push_back({p.slot, p.connectionId, p.to, std::move(p.datagrams[p.next++])});
            std::erase_if(paced_, [](const PacedReply& p) { return p.next == p.datagrams.size(); });
            more = !paced_.empty();
        }
        for (Out& o : round) {
            PeerRecord& r = children_[o.slot];
            {
                // The slot may have been left or given to somebody else meanwhile.
                std::lock_guard guard(r.lock);
                if ((r.state != kPeerConnected && r.state != kPeerRejected) ||
                    r.connectionId != o.connectionId || r.endpoint != o.to)
                    continue;
            }
            Send(o.to, std::move(o.datagram));
        }
        if (more && !clock_->SleepFor(kPaceMs, stop)) return;
    }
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
        FreeSlot(r);
    }
    {
        std::lock_guard guard(candidateLock_);
        upstreamFlag = upstream && resolved_ != local_;
    }
    Send(to, Datagram::Disconnect(id, upstreamFlag));
}

void UDP::OnLeaving(const uint8_t* data, const Endpoint& from) {
    const uint32_t slot = data[8];
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state != kPeerConnected || r.endpoint != from ||
            r.connectionId != LoadU32LE(data + 4))
            return;
        FreeSlot(r);
    }
    Raise([slot](IUDPReceiveCallback& c) { c.OnDisconnectChild(slot); });
}

void UDP::OnDataFromChild(const uint8_t* data, size_t size, const Endpoint& from) {
    const uint32_t slot = data[1];
    if (slot >= slotCount_) return;
    PeerRecord& r = children_[slot];
    {
        std::lock_guard guard(r.lock);
        if (r.state != kPeerConnected || r.endpoint != from) return;
        r.silence = 0;
    }
    Raise([&](IUDPReceiveCallback& c) { c.OnReceiveFromChild(slot, data + 2, size - 2); });
}

void UDP::SendToChild(uint32_t slot, const uint8_t* data, size_t length) {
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
    for (uint32_t i = 0; i < slotCount_; ++i)
        SendToChild(i, data, length);
}

int UDP::GetChildState(uint32_t slot) {
    if (slot >= slotCount_) return kPeerFree;
    std::lock_guard guard(children_[slot].lock);
    return static_cast<int>(children_[slot].state);
}

uint32_t UDP::GetChildDelay(uint32_t slot) {
    if (slot >= slotCount_) return 0;
    std::lock_guard guard(children_[slot].lock);
    return children_[slot].meanDelay;
}

// ---------------------------------------------------------------------------------------------
// Client side of the connect procedure

bool UDP::Connect(const char* host, uint16_t port, const uint8_t* request, uint16_t length) {
    if (!running_) return false;
    std::lock_guard attempt(attemptLock_);
    StopAttempt();
    {
        std::lock_guard guard(parent_.lock);
        if (length != kKeepRequest) {
            if (length != 0 && !request) return false;
            parent_.requestBytes.assign(request, request + length);
        }
        ClearReply(parent_);
    }
    if (host) {
        {
            std::lock_guard guard(parent_.lock);
            parent_.state = kPeerNone;
        }
        asio::io_context io;
        udp::resolver resolver(io);
        boost::system::error_code ec;
        const auto results = resolver.resolve(udp::v4(), host, std::to_string(port), ec);
        if (ec || results.empty()) return false;
        Endpoint resolved;
        if (!FromAsio(results.begin()->endpoint(), resolved)) return false;
        std::lock_guard guard(candidateLock_);
        resolved_ = resolved;
    }
    StartAttempt();
    return true;
}

void UDP::Reconnect() {
    if (!running_) return;
    std::lock_guard attempt(attemptLock_);
    StopAttempt();
    StartAttempt();
}

// Under attemptLock_, after StopAttempt: hands a new attempt to the connect thread.
void UDP::StartAttempt() {
    {
        std::lock_guard lock(connectLock_);
        if (connectStop_.stop_requested()) return; // closing
    }
    Attempt attempt;
    {
        std::lock_guard guard(parent_.lock);
        parent_.slotIndex = 0;
        parent_.connectionId = NewConnectionId();
        const auto& request = parent_.requestBytes;
        for (const FragmentHeader& f : Fragments::Split(request.size()))
            attempt.fragments.push_back(Datagram::RequestFragment(
                applicationId_, parent_.connectionId, 0, f, request.data()));
        attempt.hello = Datagram::Hello(applicationId_, parent_.connectionId);
        parent_.state = kPeerHello;
        ClearReply(parent_);
    }
    {
        std::lock_guard guard(candidateLock_);
        candidates_[0] = resolved_;
        candidateCount_ = 1;
        candidateIndex_ = 0;
        stepCounter_ = 0;
        connectTarget_ = resolved_;
        introducer_ = resolved_;
    }
    std::lock_guard lock(connectLock_);
    attemptStop_ = std::stop_source();
    queuedAttempt_ = std::move(attempt);
    connectChanged_.notify_all();
}

// Under attemptLock_: ends the running attempt and waits until the connect thread has left it.
// The connect thread raises the run-out report only after leaving its attempt, so a receiver
// may call this from the report.
void UDP::StopAttempt() {
    std::unique_lock lock(connectLock_);
    queuedAttempt_.reset();
    attemptStop_.request_stop();
    connectChanged_.wait(lock, [this] { return !attemptRunning_; });
}

void UDP::StopConnectThread() {
    {
        // After this no attempt starts: a Connect from the last report finds the thread closing.
        std::lock_guard attempt(attemptLock_);
        std::lock_guard lock(connectLock_);
        queuedAttempt_.reset();
        attemptStop_.request_stop();
        connectStop_.request_stop();
        connectChanged_.notify_all();
    }
    if (connectThread_.joinable()) connectThread_.join();
}

void UDP::ConnectThread(std::stop_token quit) {
    std::unique_lock lock(connectLock_);
    for (;;) {
        connectChanged_.wait(lock, quit, [this] { return queuedAttempt_.has_value(); });
        if (quit.stop_requested()) return;
        const Attempt attempt = std::move(*queuedAttempt_);
        queuedAttempt_.reset();
        attemptRunning_ = true;
        const std::stop_token stop = attemptStop_.get_token();
        lock.unlock();
        const bool ranOut = RunAttempt(attempt, stop);
        lock.lock();
        attemptRunning_ = false;
        connectChanged_.notify_all();
        if (ranOut) {
            lock.unlock();
            Raise([](IUDPReceiveCallback& c) { c.OnConnectReject(1, nullptr, 0); });
            lock.lock();
        }
    }
}

// One connect attempt, until the link leaves the hello and request states; true when it ran
// out of steps.
bool UDP::RunAttempt(const Attempt& attempt, std::stop_token stop) {
    {
        std::lock_guard guard(candidateLock_);
        candidateIndex_ = 0;
        stepCounter_ = 0;
    }
    uint32_t passes = 0;

    auto resetCandidates = [this] {
        candidates_[0] = resolved_;
        candidateCount_ = 1;
        candidateIndex_ = 0;
    };
    auto fail = [this](uint32_t from) {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != from) return false;
        parent_.state = kPeerFailed;
        return true;
    };

    for (;;) {
        uint32_t state;
        {
            std::lock_guard guard(parent_.lock);
            state = parent_.state;
        }
        if (state == kPeerHello) {
            Endpoint target, introducer;
            bool relay = false, exhausted = false;
            {
                std::lock_guard guard(candidateLock_);
                if (++stepCounter_ > kStepLimit) {
                    if (++candidateIndex_ >= candidateCount_) {
                        if (++passes >= kPassLimit)
                            exhausted = true;
                        else
                            resetCandidates();
                    }
                    stepCounter_ = 0;
                }
                target = candidates_[std::min(candidateIndex_, candidateCount_ - 1)];
                introducer = introducer_;
                relay = target != introducer && stepCounter_ > 2 && (stepCounter_ & 1) != 0;
            }
            if (exhausted) return fail(kPeerHello);
            Send(target, attempt.hello);
            if (relay) Send(introducer, Datagram::RelayRequest(target));
        } else if (state == kPeerRequest) {
            Endpoint target;
            {
                std::lock_guard guard(candidateLock_);
                target = connectTarget_;
            }
            for (size_t i = 0; i < attempt.fragments.size(); ++i) {
                if (i != 0 && !clock_->SleepFor(kPaceMs, stop)) return false;
                Send(target, attempt.fragments[i]);
            }
            bool exhausted = false;
            {
                std::lock_guard guard(candidateLock_);
                if (++stepCounter_ > kStepLimit) {
                    resetCandidates();
                    stepCounter_ = 0;
                    exhausted = true;
                }
            }
            if (exhausted) return fail(kPeerRequest);
        } else {
            return false;
        }
        if (!clock_->SleepFor(kStepMs, stop)) return false;
    }
}

void UDP::OnReplyFragment(const uint8_t* data, const Endpoint& from) {
    const bool accept = data[0] == uint8_t(DatagramType::AcceptFragment);
    const FragmentHeader f = Datagram::ReadFragmentHeader(data);
    if (!Fragments::IsWellFormed(f)) return;
    {
        std::lock_guard guard(candidateLock_);
        if (from != connectTarget_) return;
    }
    const uint8_t* bytes = data + Datagram::FragmentDataOffset(data[0]);
    const uint32_t value = LoadU32LE(data + (accept ? 36 : 4));
    Endpoint seenAs;
    if (accept && !Endpoint::ReadRecord(data + 8, seenAs)) return;

    std::vector<uint8_t> reply;
    uint32_t slot = 0;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerRequest) return;
        if (accept && LoadU32LE(data + 4) != parent_.connectionId) return;
        if (parent_.replyBits.empty()) {
            Fragments::Begin(parent_.replyBits, parent_.replyBytes, f);
            parent_.replyType = data[0];
            parent_.replySlot = data[1];
            parent_.replyValue = value;
            parent_.replyPublic = seenAs;
        } else if (parent_.replyType != data[0] || parent_.replyValue != value ||
                   (accept && (parent_.replySlot != data[1] || parent_.replyPublic != seenAs))) {
            return; // not the payload that the first fragment announced
        }
        if (!Fragments::Store(parent_.replyBits, parent_.replyBytes, f, bytes)) return;
        if (!Fragments::IsComplete(parent_.replyBits)) return;
        reply = parent_.replyBytes;
        if (accept) {
            parent_.state = kPeerConnected;
            parent_.endpoint = from;
            parent_.slotIndex = slot = parent_.replySlot;
            parent_.silence = 0;
            parent_.meanDelay = kNoDelay;
            parent_.ringCount = parent_.ringNext = 0;
        } else {
            parent_.state = kPeerRejected;
        }
    }
    if (accept) {
        {
            std::lock_guard guard(candidateLock_);
            publicEndpoint_ = seenAs;
        }
        Raise([&](IUDPReceiveCallback& c) {
            c.OnConnectComplete(slot, value, reply.data(), reply.size());
        });
    } else {
        Raise(
            [&](IUDPReceiveCallback& c) { c.OnConnectReject(value, reply.data(), reply.size()); });
    }
}

void UDP::OnRedirect(const uint8_t* data, const Endpoint& from) {
    const uint32_t count = LoadU32LE(data + 4);
    if (count < 1) return;
    const uint32_t n = std::min<uint32_t>(count, Datagram::kMaxRedirectCandidates);
    Endpoint seenAs;
    std::array<Endpoint, Datagram::kMaxRedirectCandidates> list{};
    if (!Endpoint::ReadRecord(data + 8, seenAs)) return;
    for (uint32_t i = 0; i < n; ++i)
        if (!Endpoint::ReadRecord(data + 36 + 28 * i, list[i])) return;
    // Only the nodes we are talking to may send us elsewhere.
    if (!IsCandidate(from)) return;
    {
        std::lock_guard guard(parent_.lock);
        if (parent_.state != kPeerHello && parent_.state != kPeerRequest) return;
        parent_.state = kPeerHello;
        ClearReply(parent_);
    }
    std::lock_guard guard(candidateLock_);
    publicEndpoint_ = seenAs;
    introducer_ = from;
    if (std::find(list.begin(), list.begin() + n, connectTarget_) != list.begin() + n) return;
    std::copy(list.begin(), list.begin() + n, candidates_.begin());
    candidateCount_ = n;
    candidateIndex_ = 0;
    stepCounter_ = 0;
}

void UDP::OnDisconnect(const uint8_t* data, const Endpoint& from) {
    {
        std::lock_guard guard(parent_.lock);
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
