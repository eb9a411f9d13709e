#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/net/BarredAddresses.h"
#include "platform/net/Datagram.h"
#include "platform/net/Endpoint.h"
#include "platform/net/INetClock.h"
#include "platform/net/IUDP.h"
#include "platform/net/ProbeTable.h"
#include "platform/net/SourceRateLimiter.h"
#include "platform/net/UDPSocket.h"

namespace VL4 {

struct UDPOptions {
    std::shared_ptr<INetClock> clock; // null: the steady clock
    bool loopbackOnly = false;        // bind 127.0.0.1 instead of every local address
};

// The peer transport over one IPv4 UDP socket. Every received datagram passes its type's
// length rule and the sender and state checks of its type before anything of it is used;
// datagrams that anybody may send are rate-limited per source address, and every table that
// strangers can grow is capped.
class UDP final : public IUDP {
public:
    // The parent link and each child slot.
    struct PeerRecord {
        Endpoint endpoint;
        uint32_t state = kPeerFree;
        uint32_t slotIndex = 0;
        uint32_t connectionId = 0;
        uint32_t silence = 0;
        uint32_t freeSlots = 0;
        uint32_t subtreeFreeSlots = 0;
        uint32_t value = 0;
        uint32_t meanDelay = kNoDelay;
        uint8_t reachable = 0;
        uint32_t pingTime = 0;
        std::vector<uint8_t> requestBytes;
        std::vector<uint8_t> replyBytes;
        std::vector<uint32_t> requestBits;
        std::vector<uint32_t> replyBits;
        std::array<uint16_t, 32> ring{};
        uint32_t ringCount = 0;
        uint32_t ringNext = 0;
        // Child: whether the complete request was reported, and when a reply was last resent
        // for a repeated request fragment.
        bool requestReported = false;
        bool replyResent = false;
        uint32_t replyResentAt = 0;
        uint32_t claimedAt = 0; // when a request fragment made the slot pending
        // Parent link: what the first accept or reject fragment announced.
        uint8_t replyType = 0;
        uint8_t replySlot = 0;
        uint32_t replyValue = 0;
        Endpoint replyPublic;
        std::mutex lock;
    };

    static constexpr uint32_t kMaxChildren = 256; // the slot travels as one byte
    static constexpr uint32_t kSilentLimit = 9;   // dropped when the count goes past it
    static constexpr uint32_t kStepMs = 128;      // connect thread step
    static constexpr uint32_t kStepLimit = 32;    // steps per candidate
    static constexpr uint32_t kPassLimit = 8;     // exhausted candidate lists before failing
    static constexpr uint32_t kHellosBeforeRedirect = 8;
    static constexpr uint32_t kPaceMs = 1; // between the fragments of one request or reply
    // A client sends each fragment of its request for at most kStepLimit + 1 steps, so a
    // request still incomplete after twice that time serves nobody. Its address may not claim
    // again for as long, so that the freed slot goes to somebody else. A complete request waits
    // for our answer instead, and its client asking again with the same id keeps it.
    static constexpr uint32_t kPendingLifetimeMs = 2 * (kStepLimit + 1) * kStepMs;
    static constexpr size_t kMaxBarredAddresses = 1024;
    // Hellos and relay requests from one address make us write to our children at most this
    // often (a connecting client sends one of them a step), whatever their rate.
    static constexpr uint32_t kFanOutBurst = 16;
    static constexpr uint32_t kFanOutPerSecond = 16;
    static constexpr size_t kMaxProbeEntries = 1024;
    static constexpr size_t kMaxProbePartners = 64;
    static constexpr uint32_t kMaxPendingPerAddress = 2;
    static constexpr uint32_t kReplyResendMs = 100;
    static constexpr size_t kBufferSize = 65537;

    static std::shared_ptr<UDP> Create(UDPOptions options = {});
    explicit UDP(UDPOptions options);
    ~UDP() override;
    UDP(const UDP&) = delete;
    UDP& operator=(const UDP&) = delete;

    bool Open(uint32_t maxChildren, uint16_t port, const char* idName) override;
    void Close() override;
    bool Connect(const char* host, uint16_t port, const uint8_t* request, uint16_t length) override;
    void Reconnect() override;
    void DisconnectParent() override;
    int GetParentState() override;
    void SendToParent(const uint8_t* data, size_t length) override;
    void AcceptChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) override;
    void RejectChild(uint32_t slot, uint32_t value, const uint8_t* reply, int length) override;
    void DisconnectChild(uint32_t slot, bool upstream) override;
    void SendToChild(uint32_t slot, const uint8_t* data, size_t length) override;
    void SendToAllChildren(const uint8_t* data, size_t length) override;
    int GetChildState(uint32_t slot) override;
    uint32_t GetParentDelay() override;
    uint32_t GetChildDelay(uint32_t slot) override;
    void SetReceiveCallback(IUDPReceiveCallback* callback) override;

    // The bound port (the one the system chose when Open was given 0); 0 when not open.
    uint16_t GetLocalPort() const { return local_.port; }
    Endpoint GetPublicEndpoint();
    size_t GetProbeTableSize();

    // The id every peer of this program shares, and the one derived from a name under it
    // (name-based SHA-1 UUID with the default as namespace).
    static ApplicationId DefaultApplicationId();
    static ApplicationId ApplicationIdFor(const char* name);

private:
    enum class ReplyKind { Accept, Reject };
    // A connect attempt's datagrams, made when it is started.
    struct Attempt {
        std::vector<std::vector<uint8_t>> fragments;
        std::vector<uint8_t> hello;
    };
    // A reply on its way to a child, one fragment per kPaceMs.
    struct PacedReply {
        uint32_t slot = 0;
        uint32_t connectionId = 0;
        Endpoint to;
        std::vector<std::vector<uint8_t>> datagrams;
        size_t next = 0;
    };

    bool ProbeLocalPort(uint16_t& port);
    void Dispatch(const uint8_t* data, size_t size, const Endpoint& from);
    void Send(const Endpoint& to, std::vector<uint8_t> bytes);

    // The handlers of received datagrams, one per type (or pair of types), all of one shape
    // so that Dispatch can pick them from a table by type.
    using Handler = void (UDP::*)(const uint8_t* data, size_t size, const Endpoint& from);
    void OnEcho(const uint8_t* data, size_t size, const Endpoint& from);
    void OnRelayRequest(const uint8_t* data, size_t size, const Endpoint& from);
    void OnRelayIntroduce(const uint8_t* data, size_t size, const Endpoint& from);
    void OnGoAhead(const uint8_t* data, size_t size, const Endpoint& from);
    void OnPingFromParent(const uint8_t* data, size_t size, const Endpoint& from);
    void OnPingFromChild(const uint8_t* data, size_t size, const Endpoint& from);
    void OnProbe(const uint8_t* data, size_t size, const Endpoint& from);
    void OnHello(const uint8_t* data, size_t size, const Endpoint& from);
    void OnRequestFragment(const uint8_t* data, size_t size, const Endpoint& from);
    void OnReplyFragment(const uint8_t* data, size_t size, const Endpoint& from);
    void OnRedirect(const uint8_t* data, size_t size, const Endpoint& from);
    void OnDisconnect(const uint8_t* data, size_t size, const Endpoint& from);
    void OnLeaving(const uint8_t* data, size_t size, const Endpoint& from);
    void OnDataFromParent(const uint8_t* data, size_t size, const Endpoint& from);
    void OnDataFromChild(const uint8_t* data, size_t size, const Endpoint& from);

    void SendRedirect(const Endpoint& to);
    void Answer(ReplyKind kind, uint32_t slot, uint32_t value, const uint8_t* reply, int length);
    void QueueReply(ReplyKind kind, uint32_t slot);
    void PaceThread(std::stop_token stop);
    static bool IsStale(const PeerRecord& record, uint32_t now);
    void StartAttempt(bool again);
    void StopAttempt();
    void StopConnectThread();
    void ConnectThread(std::stop_token quit);
    bool RunAttempt(const Attempt& attempt, std::stop_token stop);
    void KeepAliveThread(std::stop_token stop);
    bool IsCandidate(const Endpoint& from);
    bool IsConnectedChild(const Endpoint& endpoint);
    void AddSample(PeerRecord& record);
    static void FreeSlot(PeerRecord& record);
    static void ClearReply(PeerRecord& record);
    template <class F> void Raise(F&& event);

    const UDPOptions options_;
    std::shared_ptr<INetClock> clock_;
    std::unique_ptr<UDPSocket> socket_;
    ApplicationId applicationId_{};
    Endpoint local_;
    std::atomic<bool> running_{false};

    PeerRecord parent_;
    std::unique_ptr<PeerRecord[]> children_;
    uint32_t slotCount_ = 0;

    // Under candidateLock_.
    std::mutex candidateLock_;
    Endpoint publicEndpoint_;
    Endpoint introducer_;
    Endpoint connectTarget_;
    Endpoint resolved_;
    std::array<Endpoint, Datagram::kMaxRedirectCandidates> candidates_{};
    uint32_t candidateCount_ = 0;
    uint32_t candidateIndex_ = 0;
    uint32_t stepCounter_ = 0;
    Endpoint unanswered_; // where the last attempt's request ran out unanswered (port 0: none)

    std::thread keepAliveThread_;
    std::stop_source keepAliveStop_;

    // The connect thread lives from Open to Close, is joined only there, and runs one attempt
    // at a time. attemptLock_ makes each Connect, Reconnect and DisconnectParent whole, from
    // any thread (the run-out report's receiver included); connectLock_ guards what follows.
    std::mutex attemptLock_;
    std::mutex connectLock_;
    std::condition_variable_any connectChanged_;
    std::optional<Attempt> queuedAttempt_;
    bool attemptRunning_ = false;
    std::stop_source attemptStop_;
    std::thread connectThread_;
    std::stop_source connectStop_;

    // Replies go out from the pace thread, so that nobody who answers waits for them.
    std::mutex paceLock_;
    std::condition_variable_any paceChanged_;
    std::vector<PacedReply> paced_;
    std::thread paceThread_;
    std::stop_source paceStop_;

    // Addresses whose pending slot went stale may not claim one for kPendingLifetimeMs.
    BarredAddresses barred_;
    ProbeTable probes_;

    SourceRateLimiter limiter_;
    SourceRateLimiter fanOutLimiter_;
    // The parent's introductions, apart from its address's share of limiter_ that its probes
    // use up when many newcomers say hello to it.
    SourceRateLimiter introductionLimiter_;

    std::shared_mutex callbackLock_;
    IUDPReceiveCallback* callback_ = nullptr;
};

template <class F> void UDP::Raise(F&& event) {
    std::shared_lock guard(callbackLock_);
    if (callback_) event(*callback_);
}

} // namespace VL4
