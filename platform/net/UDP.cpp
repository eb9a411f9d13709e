/*
 * Opens and closes the transport and routes what it receives. Open binds the socket, resets the
 * link state and starts the receive, keep-alive, connect and pace threads; Close says goodbye on
 * the links and then stops them. In between, Dispatch checks a datagram's length and calls the
 * handler for its type byte. Send passes datagrams to the socket only while running_ is set.
 * Candidate addresses are guarded by candidateLock_, and each link by the lock in its own
 * PeerRecord.
 */
#include "platform/net/UDP.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid.hpp>

#include "platform/net/NetClock.h"
#include "port/os/ThreadStart.h"

namespace VL4 {

namespace {

// Budget of the datagrams anybody may send (hellos, relay requests, probes, slot claims):
// far above what a few peers behind one address send, far below a flood.
constexpr uint32_t kSourceBurst = 1024;
// A drained bucket of 1024 tokens is full again after 2 seconds.
constexpr uint32_t kSourcePerSecond = 512;
constexpr size_t kMaxSources = 1024;
// Only the parent may introduce, so its own bucket needs room for one source.
constexpr size_t kIntroducers = 1;

} // namespace

std::shared_ptr<UDP> UDP::Create(UDPOptions options) {
    return std::make_shared<UDP>(std::move(options));
}

UDP::UDP(UDPOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : NetClock::Shared()),
      barred_(kPendingLifetimeMs, kMaxBarredAddresses),
      probes_(kMaxProbeEntries, kMaxProbePartners),
      limiter_(kSourceBurst, kSourcePerSecond, kMaxSources),
      fanOutLimiter_(kFanOutBurst, kFanOutPerSecond, kMaxSources),
      introductionLimiter_(kSourceBurst, kSourcePerSecond, kIntroducers) {}

// The threads hold a bare pointer to this object, and destroying a joinable std::thread ends the
// process, so they must be joined first.
UDP::~UDP() {
    Close();
}

ApplicationId UDP::DefaultApplicationId() {
    // Shared by every build of this program; peers with another id are not ours.
    return {0x4B, 0x53, 0x54, 0x2D, 0x9C, 0x31, 0x4E, 0x07,
            0xA6, 0x58, 0x1D, 0xE2, 0x73, 0xB0, 0x95, 0x4A};
}

// Hashes the name within the default id as namespace, so peers that pass the same name get the
// same id without exchanging it. The name must not be null; Open uses the default id in that case.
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

// Binding to port 0 lets the system pick a free port; the socket can tell which one it got, so
// nothing needs to be sent to learn it.
bool UDP::ProbeLocalPort(uint16_t& port) {
    const uint16_t bound = socket_->BoundPort();
    if (bound == 0) return false;
    port = bound;
    return true;
}

bool UDP::Open(uint32_t maxChildren, uint16_t port, const char* idName) {
    // A transport that is already open is shut down first, so even an Open refused for port 0xFFFF
    // ends the old one.
    Close();
    if (port == 0xFFFF) return false;

    socket_ = std::make_unique<UDPSocket>();
    if (!socket_->Open(options_.loopbackOnly, port)) {
        socket_.reset();
        return false;
    }

    uint16_t learned = port;
    if (!ProbeLocalPort(learned)) {
        socket_.reset();
        return false;
    }
    local_ = Endpoint::Loopback(learned);
    {
        std::lock_guard guard(candidateLock_);
        publicEndpoint_ = local_;
        // Equal to local_ means that no parent has been named yet; Connect puts the host's address
        // here, and Close and DisconnectChild compare the two.
        resolved_ = local_;
        introducer_ = local_;
        connectTarget_ = local_;
        candidateCount_ = 0;
    }
    applicationId_ = idName ? ApplicationIdFor(idName) : DefaultApplicationId();

    // A request for 1000 children gives 256 slots, numbered 0 to 255, which is what one byte can
    // carry.
    slotCount_ = std::min(maxChildren, kMaxChildren);
    children_ = std::make_unique<PeerRecord[]>(slotCount_);
    for (uint32_t i = 0; i < slotCount_; ++i)
        children_[i].slotIndex = i;
    {
        // Unlike the child slots, which are made anew, the parent record outlives Close, so what
        // the last session left in it is reset here.
        std::lock_guard guard(parent_.lock);
        parent_.state = kPeerNone;
        parent_.meanDelay = kNoDelay;
        parent_.ringCount = parent_.ringNext = 0;
    }
    probes_.Clear();
    barred_.Clear();

    // A stop once requested cannot be taken back, so each Open needs fresh sources.
    keepAliveStop_ = std::stop_source();
    connectStop_ = std::stop_source();
    attemptStop_ = std::stop_source();
    queuedAttempt_.reset();
    attemptRunning_ = false;
    paceStop_ = std::stop_source();
    // Set before the threads start: Send drops datagrams while this is false, and Close would skip
    // joining the threads if a later start failed.
    running_ = true;
    std::string whyNot;
    // Each start is tried only if the one before it succeeded, so the check of paceThread_ at the
    // end covers all of them, and whyNot keeps the reason of the first failure.
    if (socket_->Start(
            kBufferSize,
            [this](const uint8_t* data, size_t size, const Endpoint& from) {
                Dispatch(data, size, from);
            },
            &whyNot))
        keepAliveThread_ = port::os::StartThread(
            &whyNot, [this, token = keepAliveStop_.get_token()] { KeepAliveThread(token); });
    if (keepAliveThread_.joinable())
        connectThread_ = port::os::StartThread(
            &whyNot, [this, token = connectStop_.get_token()] { ConnectThread(token); });
    if (connectThread_.joinable())
        paceThread_ = port::os::StartThread(
            &whyNot, [this, token = paceStop_.get_token()] { PaceThread(token); });
    if (!paceThread_.joinable()) {
        // A transport without all its threads would miss datagrams or links going silent.
        port::os::SayThreadRefused("the network's threads", whyNot, "the port is let go");
        Close();
        return false;
    }
    return true;
}

void UDP::Close() {
    // Covers a transport never opened, one already closed, and an Open that failed before its
    // threads were started.
    if (!running_) {
        socket_.reset();
        return;
    }
    // The goodbyes come first, while running_ still lets Send through and the slots still hold
    // their addresses and connection ids.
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
    socket_->Close();
    {
        // Replies still on their way are dropped: their children are gone.
        std::lock_guard guard(paceLock_);
        paced_.clear();
    }
    // Cleared only after the goodbyes are sent and the threads are joined. The slots go last,
    // since handlers and threads index children_ without a check for null.
    running_ = false;
    socket_.reset();
    children_.reset();
    slotCount_ = 0;
}

void UDP::SetReceiveCallback(IUDPReceiveCallback* callback) {
    // Raise holds this lock shared while the receiver runs, so the exclusive lock waits for events
    // in progress. Once this returns, the old receiver is no longer called.
    std::unique_lock guard(callbackLock_);
    callback_ = callback;
}

void UDP::Send(const Endpoint& to, std::vector<uint8_t> bytes) {
    UDPSocket* socket = socket_.get();
    // While the transport is not running the datagram is dropped, and the caller is not told.
    if (!socket || !running_) return;
    socket->Send(to, std::move(bytes));
}

void UDP::Dispatch(const uint8_t* data, size_t size, const Endpoint& from) {
    // Built once, on the first datagram. A handler set for two types, such as OnReplyFragment,
    // tells them apart by data[0].
    static const std::array<Handler, Datagram::kMaxType + 1> handlers = [] {
        std::array<Handler, Datagram::kMaxType + 1> by{}; // types never sent stay empty
        auto set = [&by](DatagramType type, Handler handler) { by[size_t(type)] = handler; };
        set(DatagramType::EchoFromParent, &UDP::OnEcho);
        set(DatagramType::EchoFromChild, &UDP::OnEcho);
        set(DatagramType::RelayRequest, &UDP::OnRelayRequest);
        set(DatagramType::RelayIntroduce, &UDP::OnRelayIntroduce);
        set(DatagramType::GoAhead, &UDP::OnGoAhead);
        set(DatagramType::PingChild, &UDP::OnPingFromParent);
        set(DatagramType::PingParent, &UDP::OnPingFromChild);
        set(DatagramType::Probe, &UDP::OnProbe);
        set(DatagramType::Hello, &UDP::OnHello);
        set(DatagramType::RequestFragment, &UDP::OnRequestFragment);
        set(DatagramType::AcceptFragment, &UDP::OnReplyFragment);
        set(DatagramType::RejectFragment, &UDP::OnReplyFragment);
        set(DatagramType::Redirect, &UDP::OnRedirect);
        set(DatagramType::Disconnect, &UDP::OnDisconnect);
        set(DatagramType::Leaving, &UDP::OnLeaving);
        set(DatagramType::DataToChild, &UDP::OnDataFromParent);
        set(DatagramType::DataToParent, &UDP::OnDataFromChild);
        return by;
    }();
    // Handlers read fixed offsets without checking the size again, such as data[8] in OnLeaving,
    // so this test must come before them.
    if (!Datagram::HasValidLength(data, size)) return;
    // The length rule admits only types below the table's end.
    const Handler handler = handlers[data[0]];
    if (handler) (this->*handler)(data, size, from);
}

// The caller holds the record's lock. The endpoint and connection id stay behind, so they mean
// nothing unless the state is checked too.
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

// Empty replyBits tell OnReplyFragment that no fragment has come yet, so the next one sets the
// type, value and size of a new reply.
void UDP::ClearReply(PeerRecord& r) {
    r.replyBytes.clear();
    r.replyBits.clear();
}

Endpoint UDP::GetPublicEndpoint() {
    std::lock_guard guard(candidateLock_);
    return publicEndpoint_;
}

size_t UDP::GetProbeTableSize() {
    return probes_.Size();
}

} // namespace VL4
