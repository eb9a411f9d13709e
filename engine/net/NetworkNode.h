// A node of the network tree: one transport, the engine messages layered on its data datagrams,
// the node's published table and the replicas of its neighbours' tables, and script data sent
// unreliably or reliably. Transport events arrive on the transport's threads; whatever reaches
// scripts does so one frame later, as a one-shot frame task on the System's update signal that
// holds only a weak reference to the node.
#pragma once

#include "engine/net/EngineMessage.h"
#include "engine/net/SequenceMemory.h"
#include "engine/system/ISystem.h"
#include "engine/system/Object.h"
#include "engine/system/UpdateSignal.h"
#include "platform/input/IInputDevice.h"
#include "platform/input/InputRecorder.h"
#include "platform/net/INetClock.h"
#include "platform/net/IUDP.h"
#include "sqrat/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Tarn {

class NetworkInputSession;
class NetworkStreamingSession;
class NetworkTableDst;
class NetworkTableSrc;

// Receives the messages of input sessions and spectator streams (kinds 4, 7, 9 to 13) on the
// transport's receive thread, after their sender was checked. `peer` is -1 for the parent, else
// the child slot.
class INetworkSessionSink {
public:
    virtual ~INetworkSessionSink() = default;
    virtual void OnSessionMessage(int peer, MessageKind kind, const std::uint8_t* data,
                                  std::size_t size) = 0;
};

struct NetworkNodeOptions {
    // Makes the transport at Init; null: a VL4::UDP on the steady clock.
    std::function<std::shared_ptr<VL4::IUDP>()> transportFactory;
    // The clock of the duplicate memories; null: the transport layer's steady clock.
    std::shared_ptr<VL4::INetClock> clock;
};

// The script callbacks a node calls; each only when it holds a closure.
struct NetworkCallbacks {
    Sqrat::Object connectRequest;    // (slot, value, request table, reply table) -> bool
    Sqrat::Object disconnectChild;   // (slot)
    Sqrat::Object receiveFromChild;  // (slot, table)
    Sqrat::Object connectComplete;   // (slot, value, reply table)
    Sqrat::Object connectReject;     // (value, reply table)
    Sqrat::Object disconnectParent;  // ()
    Sqrat::Object receiveFromParent; // (table)
    Sqrat::Object inputStall;        // (player slot, frame) while an input session waits
    Sqrat::Object streamHeader;      // () once a spectator holds the stream's header
    Sqrat::Object streamEnd;         // () when a spectator's stream is over
};

class NetworkNode : public Object,
                    public VL4::IUDPReceiveCallback,
                    public std::enable_shared_from_this<NetworkNode> {
public:
    enum class Kind { Server, Client };
    static constexpr int kParent = -1;
    static constexpr std::size_t kMessageBufferSize = 16384;
    // Reliable sends waiting for their acknowledgement, per peer; more fail at once.
    static constexpr std::size_t kMaxPendingPerPeer = 64;
    // A blocking reliable send repeats every kResendMs and gives up after kSyncSends sends, so
    // the game thread waits at most about half a second instead of the whole retry window.
    static constexpr std::uint32_t kResendMs = 128;
    static constexpr int kSyncSends = 4;
    // An asynchronous reliable send goes out every kAsyncPeriod frames and fails after
    // kAsyncFrames frames.
    static constexpr std::uint32_t kAsyncPeriod = 8;
    static constexpr std::uint32_t kAsyncFrames = 256;

    NetworkNode(HSQUIRRELVM vm, Kind kind, NetworkNodeOptions options = {});
    ~NetworkNode() override;
    NetworkNode(const NetworkNode&) = delete;
    NetworkNode& operator=(const NetworkNode&) = delete;

    virtual std::shared_ptr<NetworkNode> SharedFromThis() = 0;

    Kind GetKind() const { return kind_; }

    // Creates the transport and the tables, then opens the transport; the result is Open's.
    bool Init(std::uint16_t port, std::uint32_t maxChildren);
    // Client: serialises the request table and starts the transport's connect attempt.
    bool Connect(const char* host, std::uint16_t port, const Sqrat::Object& request);
    void Reconnect();
    int GetConnectState();
    std::uint32_t GetParentDelay();
    std::uint32_t GetChildDelay(std::uint32_t slot);

    // Script data. `slot` is kParent or a child slot.
    void Send(int slot, const Sqrat::Object& table);
    bool SendSync(int slot, const Sqrat::Object& table);
    void SendAsync(int slot, const Sqrat::Object& table, Sqrat::Object callback);

    NetworkCallbacks callbacks;
    // Script properties of the callbacks. A new value releases the old handle on this thread.
    template <Sqrat::Object NetworkCallbacks::*Member> Sqrat::Object GetCallback() {
        return callbacks.*Member;
    }
    template <Sqrat::Object NetworkCallbacks::*Member> void SetCallback(Sqrat::Object f) {
        ReleaseHandle(callbacks.*Member);
        callbacks.*Member = std::move(f);
    }
    std::size_t GetChildSlotCount() const { return children_.size(); }

    // The script instances of the tables (null before Init).
    Sqrat::Object& TableThis() { return tableThis_; }
    Sqrat::Object& TableParent() { return tableParent_; }
    Sqrat::Object& TableChild() { return tableChild_; }
    std::shared_ptr<NetworkTableSrc> GetOwnTable() { return ownTable_; }
    std::shared_ptr<NetworkTableDst> GetParentTable() { return parentTable_; }
    std::shared_ptr<NetworkTableDst> GetChildTable(std::uint32_t slot);
    std::shared_ptr<VL4::IUDP> GetTransport() { return transport_; }

    // Also hands every session message the node took to `sink` (diagnostics and tests).
    void SetSessionSink(std::shared_ptr<INetworkSessionSink> sink);

    // Synchronised input. A session waiting this many frames in a row for a player calls
    // InputStall, and again after as many more.
    static constexpr std::uint32_t kStallFrames = 60;
    // False when `players` is not a player count a session can have.
    bool BeginSyncInput(std::shared_ptr<VL4::IInputDevice> device, int players);
    bool SyncInput();
    void SetLocalInputDevice(std::shared_ptr<VL4::IInputDevice> device);
    std::uint32_t GetInputDelay(int playerSlot);
    // Server: the player no longer holds the match up (see NetworkInputSession::Drop), and its
    // link is closed.
    bool DropInputPlayer(int playerSlot);
    std::shared_ptr<NetworkInputSession> GetInputSession() { return session_; }
    // The playback devices and the recorder of the current input or playback session.
    Sqrat::Object& Device() { return device_; }
    Sqrat::Object& Recorder() { return recorder_; }

    // Spectator streaming.
    static constexpr std::uint32_t kRequestPeriod = 4;
    static constexpr std::uint32_t kCatchUpFrames = 16;
    bool BeginStreaming();
    void EndStreaming();
    bool BeginStreamingPlay(Sqrat::Object header, Sqrat::Object end);
    bool StreamingPlay();
    std::shared_ptr<NetworkStreamingSession> GetStreaming() { return streaming_; }
    bool IsRequestingStream();

    // Diagnostics and tests: reliable sends waiting, and sequences remembered, per peer.
    std::size_t PendingSendCount(int peer);
    std::size_t RememberedCount(int peer);
    std::uint32_t AcknowledgedVersion(int peer);
    bool IsTableSenderRunning() const { return tableSender_.connected(); }

    // VL4::IUDPReceiveCallback
    void OnConnectRequest(std::uint32_t slot, std::uint32_t value, const std::uint8_t* data,
                          std::size_t length) override;
    void OnDisconnectChild(std::uint32_t slot) override;
    void OnReceiveFromChild(std::uint32_t slot, const std::uint8_t* data,
                            std::size_t length) override;
    void OnConnectComplete(std::uint32_t slot, std::uint32_t value, const std::uint8_t* data,
                           std::size_t length) override;
    void OnConnectReject(std::uint32_t value, const std::uint8_t* data,
                         std::size_t length) override;
    void OnDisconnectParent() override;
    void OnReceiveFromParent(const std::uint8_t* data, std::size_t length) override;

protected:
    // Stops transport events from reaching this node, waiting for one under way. The most
    // derived destructor calls it first, before any part of the object is torn down.
    void Detach();

private:
    // What the node keeps per neighbour: the version of the own table it acknowledged, its
    // table replica, and the sequences of its recent reliable messages.
    struct Peer {
        std::atomic<std::uint32_t> acknowledged{0};
        std::shared_ptr<NetworkTableDst> table;
        SequenceMemory seen;
        std::atomic<bool> requestPending{false}; // child: a connect request awaits its answer
        // The own table's version whose changes for this peer did not fit one
        // message (0: none); nothing is encoded for the peer again until the version moves on.
        std::atomic<std::uint32_t> oversize{0};
    };
    using PendingKey = std::pair<int, std::uint32_t>; // peer, sequence
    // A reliable send waiting for its acknowledgement, settled with true by an acknowledgement
    // (the entry stays until its owner removes it) or with false when its connection goes.
    using PendingSend = std::function<void(bool acknowledged)>;
    struct AsyncSend;

    Peer* PeerAt(int peer);
    bool IsConnected(int peer);
    // False when the message is too long for the transport (it then sends nothing).
    bool SendBytes(int peer, const std::uint8_t* data, std::size_t size);
    void Dispatch(int peer, const std::uint8_t* data, std::size_t size);
    void ReceiveTableAck(Peer& peer, const std::uint8_t* data, std::size_t size);
    void ReceiveTableDelta(int peer, Peer& record, const std::uint8_t* data, std::size_t size);
    void ReceiveScriptData(int peer, Peer& record, const std::uint8_t* data, std::size_t size);
    void ReceiveScriptAck(int peer, const std::uint8_t* data, std::size_t size);
    void ToSessionSink(int peer, MessageKind kind, const std::uint8_t* data, std::size_t size);
    void ReceiveSession(int peer, MessageKind kind, const std::uint8_t* data, std::size_t size);
    void ServeStreamingRequest(int peer, const std::uint8_t* data, std::size_t size);
    void ReceiveStreamPart(const std::uint8_t* data, std::size_t size);
    void ReceiveStreamOver(const std::uint8_t* data, std::size_t size);
    void StartPlayback(const std::shared_ptr<NetworkStreamingSession>& streaming);
    void EndPlayback(std::uint32_t id);
    // A new recorder with one playback device per player slot; they become the node's recorder
    // and device properties.
    std::shared_ptr<VL4::InputRecorder> NewPlayback(std::uint8_t players);
    void ReportStall(NetworkInputSession& session);
    // A neighbour that appears in a peer position starts from nothing.
    void ResetPeer(Peer& peer);

    // Runs `work` on the game thread in the next update, if the node still exists then. Work
    // waits in the node's inbox, in the order it came, and the node's one inbox task runs all
    // that waited at each update, so datagrams cost no connection to the update signal.
    template <class Work> void Post(Work&& work) {
        if (!system) return;
        std::lock_guard guard(inboxLock_);
        inbox_.emplace_back(std::forward<Work>(work));
        inboxWaiting_.store(true, std::memory_order_release);
    }
    void ConnectInbox();
    void RunInbox();
    void AnswerConnectRequest(std::uint32_t slot, std::uint32_t value,
                              const std::vector<std::uint8_t>& request);
    void DeliverScriptData(int peer, const std::vector<std::uint8_t>& stream);

    // Builds kind 14 around the blob of `table` in the message buffer; its size, or 0.
    std::size_t BuildScriptData(std::uint32_t sequence, const Sqrat::Object& table);
    std::uint32_t NextSequence();
    using PendingMap = std::map<PendingKey, PendingSend>;
    // The entries of `peer` (every entry for kEveryPeer); the caller holds pendingLock_.
    std::pair<PendingMap::iterator, PendingMap::iterator> PendingOf(int peer);
    bool AddPending(int peer, std::uint32_t sequence, PendingSend send);
    void RemovePending(int peer, std::uint32_t sequence);
    // The connection with `peer` (kParent, a child slot, or every peer when kEveryPeer) is over:
    // each reliable send still waiting for it ends as failed, so no later occupant of the link
    // can complete it.
    static constexpr int kEveryPeer = -2;
    void EndPendingSends(int peer);
    void FinishAsync(const std::shared_ptr<AsyncSend>& send, bool outcome);

    void StartTableSender();
    bool SendTableDeltas();
    // Tells the log that the changes for `peer` (`raw` bytes; `message` bytes as a message, 0
    // when they did not even compress into the message buffer) cannot be sent.
    void ReportOversizeDelta(int peer, std::size_t raw, std::size_t message);

    HSQUIRRELVM VM();
    void ReleaseHandle(Sqrat::Object& object);
    void ReleaseScriptState();

    const Kind kind_;
    NetworkNodeOptions options_;
    std::shared_ptr<VL4::INetClock> clock_;
    HSQUIRRELVM vm_;
    std::shared_ptr<VL4::IUDP> transport_;

    Peer parent_;
    std::vector<std::unique_ptr<Peer>> children_;
    std::shared_ptr<NetworkTableDst> parentTable_;
    std::shared_ptr<NetworkTableSrc> ownTable_;
    Sqrat::Object tableThis_;
    Sqrat::Object tableParent_;
    Sqrat::Object tableChild_;

    std::vector<std::uint8_t> message_; // outgoing messages built on the game thread

    // Work posted for the next update; inboxWaiting_ while there is some.
    std::mutex inboxLock_;
    std::vector<std::function<void(NetworkNode&)>> inbox_;
    std::atomic<bool> inboxWaiting_{false};
    FrameTaskConnection inboxTask_;
    FrameTaskConnection tableSender_;
    std::atomic<bool> oversizeReported_{false}; // the log was told of changes too long to send

    std::mutex pendingLock_;
    PendingMap pending_;
    std::uint32_t sequence_ = 0;

    std::mutex sinkLock_;
    std::shared_ptr<INetworkSessionSink> sink_;

    // Written on the game thread under the lock; the receive thread takes copies under it.
    std::mutex sessionLock_;
    std::shared_ptr<NetworkInputSession> session_;
    std::shared_ptr<NetworkInputSession> previous_;
    std::shared_ptr<NetworkStreamingSession> streaming_;
    FrameTaskConnection requestSlot_;
    Sqrat::Object device_;
    Sqrat::Object recorder_;
    std::uint32_t sessionCounter_ = 0;
    std::uint32_t syncBudget_ = 0;
    std::uint32_t playBudget_ = 0;
    std::uint32_t stalled_ = 0;
    std::vector<std::uint8_t> answer_; // receive thread
};

// The two kinds, as the script classes make them.
class NetworkServer final : public NetworkNode {
public:
    explicit NetworkServer(HSQUIRRELVM vm, NetworkNodeOptions options = {})
        : NetworkNode(vm, Kind::Server, std::move(options)) {}
    ~NetworkServer() override { Detach(); }
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;
    std::shared_ptr<NetworkNode> SharedFromThis() override { return shared_from_this(); }
};

class NetworkClient final : public NetworkNode {
public:
    explicit NetworkClient(HSQUIRRELVM vm, NetworkNodeOptions options = {})
        : NetworkNode(vm, Kind::Client, std::move(options)) {}
    ~NetworkClient() override { Detach(); }
    NetworkClient(const NetworkClient&) = delete;
    NetworkClient& operator=(const NetworkClient&) = delete;
    std::shared_ptr<NetworkNode> SharedFromThis() override { return shared_from_this(); }
};

} // namespace Tarn
