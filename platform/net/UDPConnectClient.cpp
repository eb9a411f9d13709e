#include "platform/net/UDP.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "platform/files/ByteOrder.h"
#include "platform/net/Fragments.h"

namespace VL4 {

// The client side of the connect procedure: hellos to the candidate parents, the request once
// one of them lets us go ahead, and the answer or redirect that ends the attempt.

namespace {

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

bool UDP::Connect(const char* host, uint16_t port, const uint8_t* request, uint16_t length) {
    if (!running_) return false;
    std::lock_guard attempt(attemptLock_);
    StopAttempt();
    bool again;
    {
        std::lock_guard guard(parent_.lock);
        if (length != kKeepRequest) {
            if (length != 0 && !request) return false;
            again = parent_.state == kPeerFailed &&
                    std::equal(request, request + length, parent_.requestBytes.begin(),
                               parent_.requestBytes.end());
            parent_.requestBytes.assign(request, request + length);
        } else {
            again = parent_.state == kPeerFailed;
        }
        ClearReply(parent_);
    }
    if (host) {
        {
            std::lock_guard guard(parent_.lock);
            parent_.state = kPeerNone;
        }
        Endpoint resolved;
        if (!UDPSocket::Resolve(host, port, resolved)) return false;
        std::lock_guard guard(candidateLock_);
        again = again && resolved == resolved_;
        resolved_ = resolved;
    }
    StartAttempt(again);
    return true;
}

void UDP::Reconnect() {
    if (!running_) return;
    std::lock_guard attempt(attemptLock_);
    StopAttempt();
    bool again;
    {
        std::lock_guard guard(parent_.lock);
        again = parent_.state == kPeerFailed;
    }
    StartAttempt(again);
}

// Under attemptLock_, after StopAttempt: hands a new attempt to the connect thread. An attempt
// that asks again for what one that ran out asked keeps its connection id, and when that one ran
// out waiting for the answer to its request, it goes on sending the request to the same node:
// that node may have answered after we stopped listening (it answers on its game thread, which
// a busy machine holds up), and it repeats its answer to the same id instead of taking the
// request for another client's.
void UDP::StartAttempt(bool again) {
    {
        std::lock_guard lock(connectLock_);
        if (connectStop_.stop_requested()) return; // closing
    }
    Endpoint asked;
    {
        std::lock_guard guard(candidateLock_);
        if (again) asked = unanswered_;
        unanswered_ = Endpoint{};
        candidates_[0] = resolved_;
        candidateCount_ = 1;
        candidateIndex_ = 0;
        stepCounter_ = 0;
        connectTarget_ = asked.port != 0 ? asked : resolved_;
        introducer_ = resolved_;
    }
    Attempt attempt;
    {
        std::lock_guard guard(parent_.lock);
        parent_.slotIndex = 0;
        if (!again || parent_.connectionId == 0) parent_.connectionId = NewConnectionId();
        const auto& request = parent_.requestBytes;
        for (const FragmentHeader& f : Fragments::Split(request.size()))
            attempt.fragments.push_back(Datagram::RequestFragment(
                applicationId_, parent_.connectionId, 0, f, request.data()));
        attempt.hello = Datagram::Hello(applicationId_, parent_.connectionId);
        parent_.state = asked.port != 0 ? kPeerRequest : kPeerHello;
        ClearReply(parent_);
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
                    unanswered_ = target;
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

void UDP::OnReplyFragment(const uint8_t* data, size_t, const Endpoint& from) {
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

void UDP::OnRedirect(const uint8_t* data, size_t, const Endpoint& from) {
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

bool UDP::IsCandidate(const Endpoint& from) {
    std::lock_guard guard(candidateLock_);
    if (from == connectTarget_) return true;
    for (uint32_t i = 0; i < candidateCount_; ++i)
        if (candidates_[i] == from) return true;
    return false;
}

} // namespace VL4
