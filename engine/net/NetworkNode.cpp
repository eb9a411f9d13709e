/*
 * Connects scripts to a datagram transport for one server or client node: replicated tables,
 * script data sent with or without acknowledgement, and connection events. Transport callbacks
 * check and acknowledge messages at once but leave script work to Post, and RunInbox runs it on
 * the system's update signal, so the script VM is used from the game thread. Reliable sends wait
 * in pending_ under a peer and sequence number until an acknowledgement, a lost link or running
 * out of attempts settles them. Table changes are repeated every frame until each connected peer
 * has acknowledged the current version. Init must run first, since it creates the tables, the
 * message buffer and the transport.
 */
#include "engine/net/NetworkNode.h"

#include "engine/net/NetworkTableDst.h"
#include "engine/net/NewScriptInstance.h"
#include "engine/net/NodeScriptCalls.h"
#include "engine/net/NetworkTableSrc.h"
#include "engine/script/TableSerializer.h"
#include "engine/script/TableStreamReader.h"
#include "engine/system/ISystem.h"
#include "platform/net/NetClock.h"
#include "platform/net/UDP.h"

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <string>

namespace Tarn {

namespace {

// A new script table holding what a table stream (or a table blob) describes.
Sqrat::Object TableFromStream(HSQUIRRELVM vm, const std::vector<std::uint8_t>& stream) {
    // The new table sits on top of the stack while it is filled. The handle is taken before the
    // pop, which returns the stack to its earlier height.
    sq_newtable(vm);
    TableStreamReader reader(stream.data(), stream.size());
    DeserializeTable(reader, vm, -1);
    Sqrat::Object table = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    return table;
}

Sqrat::Object TableFromBlob(HSQUIRRELVM vm, const std::vector<std::uint8_t>& blob) {
    sq_newtable(vm);
    if (!blob.empty()) DeserializeTableFromVector(vm, -1, blob);
    Sqrat::Object table = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    return table;
}

std::vector<std::uint8_t> Copy(const std::uint8_t* data, std::size_t length) {
    return data && length ? std::vector<std::uint8_t>(data, data + length)
                          : std::vector<std::uint8_t>{};
}

// Replies travel in fragments whose total is a u16.
int ReplyLength(const std::vector<std::uint8_t>& blob) {
    // A longer reply is sent as no reply at all rather than cut, since a cut blob could not be
    // read back.
    return blob.size() <= 0xFFFF ? static_cast<int>(blob.size()) : 0;
}

} // namespace

// One asynchronous reliable send: its bytes, its resend slot and the script callback, completed
// exactly once whichever of acknowledgement and running out comes first.
struct NetworkNode::AsyncSend {
    int peer = 0;
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> bytes;
    // Counts update ticks rather than datagrams; it sets both when to resend and when to give up.
    std::uint32_t frames = 0;
    // Whoever turns this from false to true owns the completion; everyone else backs off. It is
    // atomic because an acknowledgement and the frame task can race for it.
    std::atomic<bool> done{false};
    FrameTaskConnection resend;
    Sqrat::Object callback;
};

NetworkNode::NetworkNode(HSQUIRRELVM vm, Kind kind, NetworkNodeOptions options)
    : Object(vm), kind_(kind), options_(std::move(options)),
      clock_(options_.clock ? options_.clock : VL4::NetClock::Shared()), vm_(vm) {}

// The receive callback goes first, so that no new message is handed to a node being taken apart.
// The frame tasks follow, then the table's change function, since the table is shared and may
// outlive the node. Script handles are released before the transport is closed.
NetworkNode::~NetworkNode() {
    Detach();
    inboxTask_.disconnect();
    tableSender_.disconnect();
    {
        std::lock_guard guard(sessionLock_);
        requestSlot_.disconnect();
    }
    if (ownTable_) ownTable_->SetChangeFunction(nullptr);
    ReleaseScriptState();
    transport_.reset();
}

void NetworkNode::Detach() {
    if (transport_) transport_->SetReceiveCallback(nullptr);
}

HSQUIRRELVM NetworkNode::VM() {
    return system ? system->GetVM() : vm_;
}

void NetworkNode::ReleaseHandle(Sqrat::Object& object) {
    if (system) system->ReleaseScriptObject(object);
    object.Release();
}

void NetworkNode::ReleaseScriptState() {
    for (Sqrat::Object* o :
         {&tableThis_, &tableParent_, &tableChild_, &device_, &recorder_,
          &callbacks.connectRequest, &callbacks.disconnectChild, &callbacks.receiveFromChild,
          &callbacks.connectComplete, &callbacks.connectReject, &callbacks.disconnectParent,
          &callbacks.receiveFromParent, &callbacks.inputStall, &callbacks.streamHeader,
          &callbacks.streamEnd})
        ReleaseHandle(*o);
}

// May be called again on a live node and then rebuilds it. The old transport is closed before the
// peers it reports on are replaced, and the new one is opened last, when every child slot has its
// record and table. Returns false when no transport could be created or it did not open.
bool NetworkNode::Init(std::uint16_t port, std::uint32_t maxChildren) {
    if (transport_) {
        transport_->SetReceiveCallback(nullptr);
        transport_.reset(); // closes it
    }
    // Every link of the old transport is gone with it.
    EndPendingSends(kEveryPeer);
    tableSender_.disconnect();
    ConnectInbox();
    maxChildren = std::min(maxChildren, VL4::UDP::kMaxChildren);
    HSQUIRRELVM vm = VM();

    ReleaseHandle(tableThis_);
    ownTable_ = NewScriptInstance<NetworkTableSrc>(vm, tableThis_);
    std::weak_ptr<NetworkNode> weak = weak_from_this();
    // The function holds the node weakly: the node owns the table, so a strong pointer here would
    // form a cycle that keeps both alive.
    ownTable_->SetChangeFunction([weak] {
        if (auto node = weak.lock()) node->StartTableSender();
    });

    ResetPeer(parent_);
    if (kind_ == Kind::Client) {
        ReleaseHandle(tableParent_);
        parentTable_ = NewScriptInstance<NetworkTableDst>(vm, tableParent_);
        parent_.table = parentTable_;
    }

    children_.clear();
    ReleaseHandle(tableChild_);
    // The script array and children_ are filled in step, so index i in table_child is the replica
    // of child slot i. The array stays on the stack until the handle below is taken.
    sq_newarray(vm, 0);
    for (std::uint32_t i = 0; i < maxChildren; ++i) {
        auto peer = std::make_unique<Peer>();
        Sqrat::Object instance;
        peer->table = NewScriptInstance<NetworkTableDst>(vm, instance);
        sq_pushobject(vm, instance.GetObject());
        sq_arrayappend(vm, -2);
        children_.push_back(std::move(peer));
    }
    tableChild_ = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);

    // The functions that build into message_ check for this size, so before Init has run they send
    // nothing.
    message_.assign(kMessageBufferSize, 0);

    transport_ = options_.transportFactory ? options_.transportFactory() : VL4::UDP::Create();
    if (!transport_) return false;
    transport_->SetReceiveCallback(this);
    return transport_->Open(maxChildren, port, nullptr);
}

bool NetworkNode::Connect(const char* host, std::uint16_t port, const Sqrat::Object& request) {
    if (!transport_ || kind_ != Kind::Client) return false;
    // A new attempt ends the link to the parent we had.
    EndPendingSends(kParent);
    std::vector<std::uint8_t> blob;
    if (request.GetVM()) SerializeTableToVector(VM(), request.GetObject(), blob);
    // The transport reads a length of 0xFFFF as "keep the stored request".
    if (blob.size() >= VL4::IUDP::kKeepRequest) blob.clear();
    return transport_->Connect(host, port, blob.data(), static_cast<std::uint16_t>(blob.size()));
}

void NetworkNode::Reconnect() {
    if (!transport_) return;
    EndPendingSends(kParent);
    transport_->Reconnect();
}

int NetworkNode::GetConnectState() {
    return transport_ ? transport_->GetParentState() : static_cast<int>(VL4::kPeerNone);
}

std::uint32_t NetworkNode::GetParentDelay() {
    return transport_ ? transport_->GetParentDelay() : 0;
}

std::uint32_t NetworkNode::GetChildDelay(std::uint32_t slot) {
    return transport_ ? transport_->GetChildDelay(slot) : 0;
}

std::shared_ptr<NetworkTableDst> NetworkNode::GetChildTable(std::uint32_t slot) {
    return slot < children_.size() ? children_[slot]->table : nullptr;
}

void NetworkNode::SetSessionSink(std::shared_ptr<INetworkSessionSink> sink) {
    std::lock_guard guard(sinkLock_);
    sink_ = std::move(sink);
}

// Returns null for a child slot out of range and for the parent of a node that is not a client.
// Callers use it as the check that a peer number is valid before they cast or index with it.
NetworkNode::Peer* NetworkNode::PeerAt(int peer) {
    if (peer == kParent) return kind_ == Kind::Client ? &parent_ : nullptr;
    if (peer < 0 || static_cast<std::size_t>(peer) >= children_.size()) return nullptr;
    return children_[static_cast<std::size_t>(peer)].get();
}

bool NetworkNode::IsConnected(int peer) {
    if (!transport_) return false;
    if (peer == kParent) return transport_->GetParentState() == VL4::kPeerConnected;
    return transport_->GetChildState(static_cast<std::uint32_t>(peer)) == VL4::kPeerConnected;
}

// False means only that the message is longer than a datagram may carry, which SendTableDeltas
// relies on to detect oversized changes. A missing transport still returns true, and true does not
// say that the peer received it.
bool NetworkNode::SendBytes(int peer, const std::uint8_t* data, std::size_t size) {
    if (size > EngineMessage::kMaxSize) return false;
    if (!transport_) return true;
    if (peer == kParent)
        transport_->SendToParent(data, size);
    else if (peer >= 0)
        transport_->SendToChild(static_cast<std::uint32_t>(peer), data, size);
    return true;
}

// Puts the peer back to the state of one never heard from. An acknowledged version of 0 makes the
// next delta start from nothing, and forgetting the sequences lets a new holder of the slot reuse
// numbers the old one used.
void NetworkNode::ResetPeer(Peer& peer) {
    peer.acknowledged = 0;
    if (peer.oversize.exchange(0) != 0) oversizeReported_ = false;
    peer.seen.Clear();
    if (peer.table) peer.table->Reset();
}

std::size_t NetworkNode::PendingSendCount(int peer) {
    std::lock_guard guard(pendingLock_);
    const auto [first, last] = PendingOf(peer);
    return static_cast<std::size_t>(std::distance(first, last));
}

std::size_t NetworkNode::RememberedCount(int peer) {
    Peer* p = PeerAt(peer);
    return p ? p->seen.Size() : 0;
}

std::uint32_t NetworkNode::AcknowledgedVersion(int peer) {
    Peer* p = PeerAt(peer);
    return p ? p->acknowledged.load() : 0;
}

// ---- frame tasks ----

void NetworkNode::ConnectInbox() {
    inboxTask_.disconnect();
    if (!system) return;
    inboxTask_ = ConnectFrameTask(system->GetUpdateSignal(), [weak = weak_from_this()] {
        if (auto node = weak.lock()) node->RunInbox();
    });
}

void NetworkNode::RunInbox() {
    // The flag lets a frame with no work pass without taking the lock.
    if (!inboxWaiting_.load(std::memory_order_acquire)) return;
    std::vector<std::function<void(NetworkNode&)>> batch;
    {
        std::lock_guard guard(inboxLock_);
        // The swap keeps the lock short and lets the work run outside it. Whatever that work posts
        // itself lands in inbox_ and runs on a later frame.
        batch.swap(inbox_);
        inboxWaiting_.store(false, std::memory_order_relaxed);
    }
    // Each piece of work fails alone, as a task of its own would.
    for (auto& work : batch)
        RunFrameTask([&] { work(*this); });
    batch.clear();
    // The next burst reuses the room, unless it has started arriving already.
    std::lock_guard guard(inboxLock_);
    if (inbox_.empty()) inbox_.swap(batch);
}

void NetworkNode::OnConnectRequest(std::uint32_t slot, std::uint32_t value,
                                   const std::uint8_t* data, std::size_t length) {
    Peer* peer = PeerAt(static_cast<int>(slot));
    // One answer per request, however many of its fragments report it complete.
    if (!peer || slot > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        peer->requestPending.exchange(true))
        return;
    // The bytes are copied because the work runs after this callback has returned, when the
    // transport's buffer may hold something else.
    Post([slot, value, request = Copy(data, length)](NetworkNode& node) {
        node.AnswerConnectRequest(slot, value, request);
    });
}

void NetworkNode::AnswerConnectRequest(std::uint32_t slot, std::uint32_t value,
                                       const std::vector<std::uint8_t>& request) {
    Peer* peer = PeerAt(static_cast<int>(slot));
    if (!peer || !transport_) return;
    // Cleared before the script decides, so that a request arriving after this answer is queued
    // again instead of being taken for a repeat.
    peer->requestPending = false;
    HSQUIRRELVM vm = VM();
    if (!HoldsClosure(callbacks.connectRequest)) {
        transport_->RejectChild(slot, value, nullptr, 0);
        return;
    }
    Sqrat::Object requestTable = TableFromBlob(vm, request);
    Sqrat::Object replyTable = TableFromBlob(vm, {});
    // The script fills the reply table in place. It is serialized afterwards and goes out with an
    // acceptance and a rejection alike.
    const bool accept = CallScript(vm, system, callbacks.connectRequest, slot, value,
                                   requestTable.GetObject(), replyTable.GetObject());
    std::vector<std::uint8_t> reply;
    SerializeTableToVector(vm, replyTable.GetObject(), reply);
    if (accept) {
        // Whoever held the slot before is gone: what was still on its way to them fails
        // instead of reaching the newcomer.
        EndPendingSends(static_cast<int>(slot));
        ResetPeer(*peer);
        transport_->AcceptChild(slot, value, reply.data(), ReplyLength(reply));
        // The newcomer has acknowledged nothing, while the table sender may have stopped because
        // everyone else was up to date. This makes it look at the peers again.
        if (ownTable_) ownTable_->NotifyChange();
    } else {
        transport_->RejectChild(slot, value, reply.data(), ReplyLength(reply));
    }
}

void NetworkNode::OnDisconnectChild(std::uint32_t slot) {
    if (!PeerAt(static_cast<int>(slot))) return;
    // Done here and not in the posted work, because the game thread may be blocked in SendSync for
    // this very child and could not reach the inbox to be woken.
    EndPendingSends(static_cast<int>(slot));
    Post([slot](NetworkNode& node) {
        if (HoldsClosure(node.callbacks.disconnectChild))
            CallScript(node.VM(), node.system, node.callbacks.disconnectChild, slot);
    });
}

void NetworkNode::OnConnectComplete(std::uint32_t slot, std::uint32_t value,
                                    const std::uint8_t* data, std::size_t length) {
    if (kind_ != Kind::Client) return;
    // A new parent starts from nothing in both directions: its table replica, what it
    // acknowledged of ours, and the sequences it used.
    ResetPeer(parent_);
    Post([slot, value, reply = Copy(data, length)](NetworkNode& node) {
        if (node.ownTable_) node.ownTable_->NotifyChange();
        if (!HoldsClosure(node.callbacks.connectComplete)) return;
        HSQUIRRELVM vm = node.VM();
        Sqrat::Object table = TableFromBlob(vm, reply);
        CallScript(vm, node.system, node.callbacks.connectComplete, slot, value, table.GetObject());
    });
}

void NetworkNode::OnConnectReject(std::uint32_t value, const std::uint8_t* data,
                                  std::size_t length) {
    if (kind_ != Kind::Client) return;
    Post([value, reply = Copy(data, length)](NetworkNode& node) {
        if (!HoldsClosure(node.callbacks.connectReject)) return;
        HSQUIRRELVM vm = node.VM();
        Sqrat::Object table = TableFromBlob(vm, reply);
        CallScript(vm, node.system, node.callbacks.connectReject, value, table.GetObject());
    });
}

void NetworkNode::OnDisconnectParent() {
    if (kind_ != Kind::Client) return;
    EndPendingSends(kParent);
    Post([](NetworkNode& node) {
        if (HoldsClosure(node.callbacks.disconnectParent))
            CallScript(node.VM(), node.system, node.callbacks.disconnectParent);
    });
}

void NetworkNode::DeliverScriptData(int peer, const std::vector<std::uint8_t>& stream) {
    Sqrat::Object& callback =
        peer == kParent ? callbacks.receiveFromParent : callbacks.receiveFromChild;
    if (!HoldsClosure(callback)) return;
    HSQUIRRELVM vm = VM();
    Sqrat::Object table = TableFromStream(vm, stream);
    if (peer == kParent)
        CallScript(vm, system, callback, table.GetObject());
    else
        CallScript(vm, system, callback, static_cast<std::uint32_t>(peer), table.GetObject());
}

// ---- receiving ----

void NetworkNode::OnReceiveFromParent(const std::uint8_t* data, std::size_t length) {
    if (kind_ == Kind::Client) Dispatch(kParent, data, length);
}

void NetworkNode::OnReceiveFromChild(std::uint32_t slot, const std::uint8_t* data,
                                     std::size_t length) {
    if (slot < children_.size()) Dispatch(static_cast<int>(slot), data, length);
}

// Routes a message by its kind and by the direction it may travel. Announcements and stream
// contents are taken only from the parent, stream requests only from a child, and input frames
// from the parent or, on a server, from a child. Whatever comes from the wrong side is dropped
// without an answer.
void NetworkNode::Dispatch(int peer, const std::uint8_t* data, std::size_t size) {
    Peer* record = PeerAt(peer);
    const auto kind = EngineMessage::KindOf(data, size);
    if (!record || !kind) return;
    const bool fromParent = peer == kParent;
    switch (*kind) {
    case MessageKind::TableAck:
        return ReceiveTableAck(*record, data, size);
    case MessageKind::TableDelta:
        return ReceiveTableDelta(peer, *record, data, size);
    case MessageKind::ScriptData:
        return ReceiveScriptData(peer, *record, data, size);
    case MessageKind::ScriptDataAck:
        return ReceiveScriptAck(peer, data, size);
    case MessageKind::SessionAnnouncement:
    case MessageKind::StreamHeaderPart:
    case MessageKind::StreamFrames:
    case MessageKind::StreamOver:
        if (fromParent) ToSessionSink(peer, *kind, data, size);
        return;
    case MessageKind::StreamRequest:
        if (!fromParent) ToSessionSink(peer, *kind, data, size);
        return;
    case MessageKind::InputFrames:
        if (fromParent || kind_ == Kind::Server) ToSessionSink(peer, *kind, data, size);
        return;
    case MessageKind::AckOverride: {
        if (!fromParent && kind_ != Kind::Server) return;
        // It releases the session from waiting for one peer: a peer may say so only of itself
        // (the parent is peer 0 of a client's session, child slot k is peer k of the server's),
        // never of another peer.
        auto f = EngineMessage::ReadAckOverride(data, size);
        const std::uint32_t self = fromParent ? 0u : static_cast<std::uint32_t>(peer);
        if (f && f->peerIndex == self) ToSessionSink(peer, *kind, data, size);
        return;
    }
    }
}

void NetworkNode::ToSessionSink(int peer, MessageKind kind, const std::uint8_t* data,
                                std::size_t size) {
    // The node's own session handling sees the message before the sink does, and before the check
    // below, which guards only the sink.
    ReceiveSession(peer, kind, data, size);
    if (!EngineMessage::IsWellFormed(data, size)) return;
    std::shared_ptr<INetworkSessionSink> sink;
    {
        std::lock_guard guard(sinkLock_);
        sink = sink_;
    }
    // Called on a copy and outside the lock, so the sink stays alive for the call and may itself
    // replace the sink without a deadlock.
    if (sink) sink->OnSessionMessage(peer, kind, data, size);
}

void NetworkNode::ReceiveTableAck(Peer& peer, const std::uint8_t* data, std::size_t size) {
    auto f = EngineMessage::ReadTableAck(data, size);
    if (!f || !ownTable_) return;
    // Only a version we published, and never backwards: a late or forged acknowledgement can
    // neither stop the sender early nor keep it sending a version that does not exist.
    if (f->version > ownTable_->GetVersion()) return;
    // A failed exchange reloads held, so the loop stops as soon as the stored version is at least
    // the one acknowledged here.
    std::uint32_t held = peer.acknowledged.load();
    while (f->version > held && !peer.acknowledged.compare_exchange_weak(held, f->version)) {
    }
}

void NetworkNode::ReceiveTableDelta(int peer, Peer& record, const std::uint8_t* data,
                                    std::size_t size) {
    auto f = EngineMessage::ReadTableDelta(data, size);
    // A delta that cannot be read is not acknowledged: its sender repeats it.
    if (!f || !record.table) return;
    // A readable delta is acknowledged even if it came before, because the earlier acknowledgement
    // may have been lost and the sender repeats until one arrives.
    std::uint8_t ack[EngineMessage::kHeaderSize];
    EngineMessage::WriteHeader(ack, MessageKind::TableAck, f->version);
    SendBytes(peer, ack, sizeof ack);
    record.table->ApplyRaw(f->raw.data(), f->raw.size());
}

void NetworkNode::ReceiveScriptData(int peer, Peer& record, const std::uint8_t* data,
                                    std::size_t size) {
    auto f = EngineMessage::ReadScriptData(data, size);
    if (!f) return;
    // Sequence 0 marks a plain Send: it is neither remembered nor acknowledged, and a duplicated
    // datagram is delivered twice.
    if (f->sequence != 0) {
        const SequenceMemory::Result seen =
            record.seen.Remember(f->sequence, clock_->Milliseconds());
        // Refused for lack of room: no acknowledgement, so the sender tries again later.
        if (seen == SequenceMemory::Result::Full) return;
        std::uint8_t ack[EngineMessage::kHeaderSize];
        EngineMessage::WriteHeader(ack, MessageKind::ScriptDataAck, f->sequence);
        SendBytes(peer, ack, sizeof ack);
        // A repeat was acknowledged again just above, in case the first acknowledgement was lost,
        // but the script must not receive it a second time.
        if (seen == SequenceMemory::Result::Repeated) return;
    }
    Post([peer, stream = std::move(f->stream)](NetworkNode& node) {
        node.DeliverScriptData(peer, stream);
    });
}

void NetworkNode::ReceiveScriptAck(int peer, const std::uint8_t* data, std::size_t size) {
    auto f = EngineMessage::ReadScriptDataAck(data, size);
    if (!f) return;
    std::lock_guard guard(pendingLock_);
    // Only the send that went to this peer under this number.
    auto it = pending_.find({peer, f->sequence});
    // This runs with pendingLock_ held, so a settle function must not touch pending_ itself. The
    // one in SendSync only wakes the waiter, and the one in SendAsync leaves the removal to
    // FinishAsync. The entry stays until then, so a second acknowledgement finds it and changes
    // nothing.
    if (it != pending_.end() && it->second) it->second(true);
}

// ---- sending script data ----

std::uint32_t NetworkNode::NextSequence() {
    // Zero means "no acknowledgement wanted", so the counter steps from 0xFFFFFFFF over 0 to 1.
    if (++sequence_ == 0) sequence_ = 1;
    return sequence_;
}

// Serializes straight into message_ behind the space for the header and returns the whole length,
// or 0 when there is nothing to send. The result is good only until the next build, since
// SendTableDeltas uses the same buffer.
std::size_t NetworkNode::BuildScriptData(std::uint32_t sequence, const Sqrat::Object& table) {
    if (!table.GetVM() || table.GetType() != OT_TABLE || message_.size() < kMessageBufferSize)
        return 0;
    const std::uint32_t blob = SerializeTableToBuffer(
        VM(), table.GetObject(), message_.data() + EngineMessage::kHeaderSize,
        static_cast<std::uint32_t>(message_.size() - EngineMessage::kHeaderSize));
    if (blob <= 4) return 0; // not a table, or its stream did not fit
    EngineMessage::WriteHeader(message_.data(), MessageKind::ScriptData, sequence);
    return EngineMessage::kHeaderSize + blob;
}

void NetworkNode::Send(int slot, const Sqrat::Object& table) {
    if (!transport_ || !PeerAt(slot) || !IsConnected(slot)) return;
    const std::size_t size = BuildScriptData(0, table);
    if (size) SendBytes(slot, message_.data(), size);
}

std::pair<NetworkNode::PendingMap::iterator, NetworkNode::PendingMap::iterator>
NetworkNode::PendingOf(int peer) {
    // The keys sort by peer and then by sequence, so one peer's sends lie side by side between
    // sequence 0 and the highest u32. The caller must hold pendingLock_ for as long as it uses the
    // iterators.
    if (peer == kEveryPeer) return {pending_.begin(), pending_.end()};
    return {pending_.lower_bound({peer, 0}),
            pending_.upper_bound({peer, std::numeric_limits<std::uint32_t>::max()})};
}

bool NetworkNode::AddPending(int peer, std::uint32_t sequence, PendingSend send) {
    std::lock_guard guard(pendingLock_);
    const auto [first, last] = PendingOf(peer);
    if (static_cast<std::size_t>(std::distance(first, last)) >= kMaxPendingPerPeer) return false;
    return pending_.emplace(PendingKey{peer, sequence}, std::move(send)).second;
}

void NetworkNode::RemovePending(int peer, std::uint32_t sequence) {
    // Declared before the guard, so it is destroyed after the lock is released and whatever the
    // function captured is not freed under pendingLock_.
    PendingSend gone;
    std::lock_guard guard(pendingLock_);
    auto it = pending_.find({peer, sequence});
    if (it == pending_.end()) return;
    gone = std::move(it->second);
    pending_.erase(it);
}

void NetworkNode::EndPendingSends(int peer) {
    std::vector<PendingSend> ended;
    {
        std::lock_guard guard(pendingLock_);
        const auto [first, last] = PendingOf(peer);
        for (auto it = first; it != last; ++it)
            ended.push_back(std::move(it->second));
        pending_.erase(first, last);
    }
    // Outside the lock: an ending may wake a waiting send or post its completion.
    for (PendingSend& send : ended)
        if (send) send(false);
}

// Blocks the caller until the peer acknowledges, its link ends, or kSyncSends attempts of
// kResendMs each have passed. The acknowledgement therefore has to arrive on another thread. While
// this one waits it builds nothing else, so message_ keeps its bytes for every attempt.
bool NetworkNode::SendSync(int slot, const Sqrat::Object& table) {
    if (!transport_ || !PeerAt(slot)) return false;
    const std::uint32_t sequence = NextSequence();
    const std::size_t size = BuildScriptData(sequence, table);
    if (!size) return false;
    struct Wait {
        std::mutex lock;
        std::condition_variable changed;
        bool acknowledged = false;
        bool ended = false; // the link went before the acknowledgement came
    };
    // Shared, because EndPendingSends may already have taken the settle function out of the map
    // and call it after this method has returned.
    auto wait = std::make_shared<Wait>();
    // Whichever of acknowledgement and end comes first decides.
    auto settle = [wait](bool acknowledged) {
        std::lock_guard guard(wait->lock);
        if (wait->acknowledged || wait->ended) return;
        (acknowledged ? wait->acknowledged : wait->ended) = true;
        wait->changed.notify_all();
    };
    // Entered before the first datagram leaves, so that even an immediate acknowledgement finds
    // its entry.
    if (!AddPending(slot, sequence, settle)) return false;
    bool settled = false;
    for (int sent = 0; sent < kSyncSends && !settled; ++sent) {
        SendBytes(slot, message_.data(), size);
        std::unique_lock guard(wait->lock);
        // The predicate catches a result that came before the wait began. After a timeout the same
        // sequence goes out again, and the receiver delivers it once.
        settled = wait->changed.wait_for(guard, std::chrono::milliseconds(kResendMs),
                                         [&] { return wait->acknowledged || wait->ended; });
    }
    RemovePending(slot, sequence);
    // Read again after the removal, so an acknowledgement that slipped in after the last timeout
    // still counts as success.
    std::lock_guard guard(wait->lock);
    return wait->acknowledged;
}

void NetworkNode::SendAsync(int slot, const Sqrat::Object& table, Sqrat::Object callback) {
    if (!transport_ || !PeerAt(slot) || !system) return;
    const std::uint32_t sequence = NextSequence();
    const std::size_t size = BuildScriptData(sequence, table);
    if (!size) return;
    auto send = std::make_shared<AsyncSend>();
    send->peer = slot;
    send->sequence = sequence;
    // The resends are spread over many frames, in which message_ is overwritten by other messages,
    // so the send keeps its own copy.
    send->bytes.assign(message_.data(), message_.data() + size);
    send->callback = std::move(callback);
    std::weak_ptr<AsyncSend> weakSend = send;
    // The pending entry holds the send only weakly; the frame task below is what keeps it alive.
    // Once that task is disconnected, the posted work carries the send to its end.
    auto settle = [weakSend, weak = weak_from_this()](bool outcome) {
        auto s = weakSend.lock();
        auto node = weak.lock();
        if (!s || !node || s->done.exchange(true)) return;
        s->resend.disconnect();
        // An acknowledgement arrives on the receive thread, where the script callback must not
        // run, so finishing goes through the inbox.
        node->Post([s, outcome](NetworkNode& n) { n.FinishAsync(s, outcome); });
    };
    const bool entered = AddPending(slot, sequence, settle);
    if (!entered) {
        // No room: it fails in the next frame, as a send that ran out would.
        send->done = true;
        Post([send](NetworkNode& n) { n.FinishAsync(send, false); });
        return;
    }
    send->resend = ConnectFrameTask(system->GetUpdateSignal(), [send, weak = weak_from_this()] {
        auto node = weak.lock();
        if (!node || send->done) {
            // The slot may be destroyed on whichever thread next touches the signal; the script
            // handle goes now, on the game thread.
            if (!node) send->callback = Sqrat::Object();
            send->resend.disconnect();
            return;
        }
        // The first tick finds frames at 0 and sends at once; after that a copy goes out every
        // kAsyncPeriod ticks.
        if (send->frames % kAsyncPeriod == 0)
            node->SendBytes(send->peer, send->bytes.data(), send->bytes.size());
        // The send fails on tick kAsyncFrames + 1, unless an outcome was claimed first. This is
        // already a frame task, so it can finish directly instead of posting.
        if (++send->frames > kAsyncFrames && !send->done.exchange(true)) {
            send->resend.disconnect();
            node->FinishAsync(send, false);
        }
    });
}

// The common end of success, failure and a send that found no room; removing an entry that was
// never added does nothing. The callback is moved out of the send, so it can run only once.
void NetworkNode::FinishAsync(const std::shared_ptr<AsyncSend>& send, bool outcome) {
    RemovePending(send->peer, send->sequence);
    Sqrat::Object callback = std::move(send->callback);
    if (HoldsClosure(callback)) CallScript(VM(), system, callback, outcome);
    ReleaseHandle(callback);
}

// ---- the table sender ----

void NetworkNode::StartTableSender() {
    // One sender serves all peers. It reads the version afresh each frame, so a change made while
    // it runs needs no second task.
    if (!system || tableSender_.connected()) return;
    tableSender_ = ConnectFrameTask(system->GetUpdateSignal(), [weak = weak_from_this()] {
        auto node = weak.lock();
        if (!node) return;
        // There is no resend timer: the task simply runs every frame and ends with the first one
        // in which no peer needed or could take a delta.
        if (!node->SendTableDeltas()) node->tableSender_.disconnect();
    });
}

// Sends each connected peer the changes between the version it acknowledged and the current one.
// With the table at version 7, a peer at 5 gets a delta from 5 and a peer at 7 gets nothing. The
// header is the same for all and is written once; the body behind it is encoded anew for each
// peer. Returns whether anything was sent.
bool NetworkNode::SendTableDeltas() {
    if (!ownTable_ || !transport_ || message_.size() < kMessageBufferSize) return false;
    const std::uint32_t version = ownTable_->GetVersion();
    EngineMessage::WriteHeader(message_.data(), MessageKind::TableDelta, version);
    bool sent = false;
    auto sendTo = [&](int peer, Peer& record) {
        // A version whose changes did not fit is not encoded again: only a change can make
        // them fit.
        if (!IsConnected(peer) || record.acknowledged.load() == version ||
            record.oversize.load() == version)
            return;
        // EncodeDelta fails only for changes too long to compress into the message buffer.
        const std::size_t size = ownTable_->EncodeDelta(
            message_.data() + EngineMessage::kHeaderSize,
            message_.size() - EngineMessage::kHeaderSize, record.acknowledged.load());
        // Zero here stands for changes that could not even be encoded, and ReportOversizeDelta
        // words its message by it.
        const std::size_t message = size ? EngineMessage::kHeaderSize + size : 0;
        if (!message || !SendBytes(peer, message_.data(), message)) {
            // Remembering the version stops the attempts for this peer until the table changes,
            // and lets the sender task end instead of encoding the same changes every frame.
            record.oversize = version;
            // Said once, until the changes for a peer that could not take them fit again.
            if (!oversizeReported_.exchange(true))
                ReportOversizeDelta(peer, ownTable_->GetLastRawSize(), message);
            return;
        }
        if (record.oversize.exchange(0) != 0) oversizeReported_ = false;
        sent = true;
    };
    if (kind_ == Kind::Client) sendTo(kParent, parent_);
    for (std::size_t i = 0; i < children_.size(); ++i)
        sendTo(static_cast<int>(i), *children_[i]);
    return sent;
}

// A message size of 0 means the changes did not fit the buffer even when compressed, so no exact
// packed size can be given.
void NetworkNode::ReportOversizeDelta(int peer, std::size_t raw, std::size_t message) {
    const char* node = kind_ == Kind::Server ? "NetworkServer" : "NetworkClient";
    const std::string to = peer == kParent ? "the parent" : "child slot " + std::to_string(peer);
    const std::string packed =
        message ? std::to_string(message) + " bytes as a message" : "more when compressed";
    std::fprintf(stderr,
                 "%s.table_this: the changes for %s take %zu bytes (%s), more than one message "
                 "holds (%zu bytes); they are not sent until the table changes\n",
                 node, to.c_str(), raw, packed.c_str(), EngineMessage::kMaxSize);
}

} // namespace Tarn
