// The node's part in input sessions and spectator streams: starting them from scripts, the
// frame budgets of SyncInput and StreamingPlay, and the session messages of the receive thread.
#include "engine/input/InputRecorder.h"
#include "engine/input/InputSingle.h"
#include "engine/net/NetworkInputSession.h"
#include "engine/net/NetworkNode.h"
#include "engine/net/NetworkStreamingSession.h"
#include "engine/net/NewScriptInstance.h"
#include "engine/net/NodeScriptCalls.h"
#include "engine/script/TableSerializer.h"

#include <algorithm>

namespace Tarn {

// ---- input sessions ----

std::shared_ptr<VL4::InputRecorder> NetworkNode::NewPlayback(std::uint8_t players) {
    // Leaves the recorder in recorder_ and one InputSingle a player in device_, for scripts to
    // see, and returns the recorder for the caller's session. It builds script objects, so the
    // receive thread gets here through a posted StartPlayback.
    HSQUIRRELVM vm = VM();
    ReleaseHandle(recorder_);
    ReleaseHandle(device_);
    auto recorder = NewScriptInstance<InputRecorder>(vm, recorder_);
    sq_newarray(vm, 0);
    for (std::uint8_t s = 0; s < players; ++s) {
        Sqrat::Object instance;
        auto device = NewScriptInstance<InputSingle>(vm, instance);
        recorder->SetDevice(s, device);
        recorder->ResetFrames(s);
        recorder->BeginPlay(s);
        // The array lies below the pushed instance, hence -2. The append pops the instance, which
        // leaves the array on top for the next slot and for the read after the loop.
        sq_pushobject(vm, instance.GetObject());
        sq_arrayappend(vm, -2);
    }
    device_ = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    return recorder;
}

// The player count is checked before anything changes, so a refused call leaves the running
// session alone. The new session is built in full and then swapped in under the lock.
bool NetworkNode::BeginSyncInput(std::shared_ptr<VL4::IInputDevice> device, int players) {
    if (players < 1 || players > static_cast<int>(NetworkInputSession::kMaxPlayers)) return false;
    syncBudget_ = 0;
    stalled_ = 0;
    std::vector<NetworkInputSession::Link> links;
    // The session keeps these callbacks and the node keeps the session, so a shared pointer here
    // would form a cycle and neither would be freed.
    std::weak_ptr<NetworkNode> weak = weak_from_this();
    auto link = [&](int peer) {
        NetworkInputSession::Link l;
        l.send = [weak, peer](const std::uint8_t* data, std::size_t size) {
            if (auto node = weak.lock()) node->SendBytes(peer, data, size);
        };
        l.delay = [weak, peer]() -> std::uint32_t {
            auto node = weak.lock();
            if (!node) return NetworkInputSession::kUnknownDelay;
            return peer == kParent ? node->GetParentDelay()
                                   : node->GetChildDelay(static_cast<std::uint32_t>(peer));
        };
        links.push_back(std::move(l));
    };
    // A client starts with id 0, and SyncInput returns false for as long as the session has no
    // other id.
    std::uint32_t id = 0;
    NetworkInputSession::Role role = NetworkInputSession::Role::Client;
    if (kind_ == Kind::Server) {
        role = NetworkInputSession::Role::Server;
        // Id 0 means no id yet, so a counter that wraps round to 0 moves on to 1.
        if (++sessionCounter_ == 0) sessionCounter_ = 1;
        id = sessionCounter_;
        // Links are added in slot order because ReceiveSession passes child slot k to the session
        // as index k.
        for (std::size_t k = 0; k < children_.size(); ++k)
            link(static_cast<int>(k));
    } else {
        link(kParent);
    }
    auto recorder = NewPlayback(static_cast<std::uint8_t>(players));
    auto session = std::make_shared<NetworkInputSession>(
        role, static_cast<std::uint8_t>(players), id, std::move(recorder), std::move(links));
    session->SetLocalDevice(std::move(device));
    // The receive thread copies both pointers under this lock, so they are swapped under it, while
    // Finish runs after its release. The outgoing session stays in previous_ to answer late peers.
    std::shared_ptr<NetworkInputSession> closing;
    {
        std::lock_guard guard(sessionLock_);
        if (session_ && session_ != previous_) {
            previous_ = session_;
            closing = previous_;
        }
        session_ = std::move(session);
    }
    // The match's replay is complete: it is closed before the next one starts.
    if (closing) closing->Finish();
    return true;
}

void NetworkNode::SetLocalInputDevice(std::shared_ptr<VL4::IInputDevice> device) {
    if (session_) session_->SetLocalDevice(std::move(device));
}

// On the server slot 0 is the machine itself, with no delay, and slot p belongs to child p - 1:
// slot 3 reads child 2. On a client slot 0 reads the parent link and other slots give 0.
std::uint32_t NetworkNode::GetInputDelay(int playerSlot) {
    if (kind_ == Kind::Server)
        return playerSlot <= 0 ? 0 : GetChildDelay(static_cast<std::uint32_t>(playerSlot - 1));
    return playerSlot == 0 ? GetParentDelay() : 0;
}

// The session decides first: if it refuses the drop, the link stays open. The upper bound guards
// the cast to a byte, where 256 would turn into slot 0.
bool NetworkNode::DropInputPlayer(int playerSlot) {
    if (!session_ || playerSlot <= 0 || playerSlot > 0xFF ||
        !session_->Drop(static_cast<std::uint8_t>(playerSlot)))
        return false;
    const int child = playerSlot - 1;
    if (transport_) transport_->DisconnectChild(static_cast<std::uint32_t>(child), false);
    EndPendingSends(child);
    return true;
}

// Posts InputStall on the kStallFrames-th waiting update and again after each further
// kStallFrames. Slot and frame are copied into the task, because the session may be replaced
// before it runs.
void NetworkNode::ReportStall(NetworkInputSession& session) {
    if (++stalled_ % kStallFrames != 0) return;
    const NetworkInputSession::Wait wait = session.Waiting();
    Post([slot = std::uint32_t(wait.slot), frame = wait.frame](NetworkNode& node) {
        CallScript(node.VM(), node.system, node.callbacks.inputStall, slot, frame);
    });
}

// Without a session a server runs freely and a client waits. With one, input is exchanged when the
// budget of the last exchange is used up.
bool NetworkNode::SyncInput() {
    NetworkInputSession* session = session_.get();
    if (!session) return kind_ == Kind::Server;
    if (session->GetId() == 0) return false;
    // With 4 playable frames the budget is 3: the exchanging call and the next two return true,
    // and the fourth counts down to 0 and returns false. A single playable frame gives one true,
    // then one false.
    if (syncBudget_ > 0) return --syncBudget_ > 0;
    if (kind_ == Kind::Server && !session->Announce()) {
        ReportStall(*session);
        return false;
    }
    session->Exchange();
    const std::uint32_t playable = session->PlayableFrames();
    if (playable == 0) {
        ReportStall(*session);
        return false;
    }
    stalled_ = 0;
    syncBudget_ = std::max<std::uint32_t>(playable - 1, 1);
    return true;
}

// ---- streaming ----

bool NetworkNode::BeginStreaming() {
    if (!session_) return false;
    auto streaming = std::make_shared<NetworkStreamingSession>(0);
    auto* recorder = dynamic_cast<InputRecorder*>(session_->GetRecorder().get());
    std::vector<std::uint8_t> header(NetworkStreamingSession::kHeaderBufferSize);
    const std::uint32_t size =
        recorder ? SerializeTableToBuffer(VM(), recorder->GetUserData().GetObject(),
                                          header.data(), static_cast<std::uint32_t>(header.size()))
                 : 0;
    // A header that cannot be written leaves a stream that serves nothing.
    if (size > 4) streaming->Serve(session_, header.data(), size);
    // The stream is filled first and published last, so the receive thread cannot find it half set
    // up.
    std::lock_guard guard(sessionLock_);
    streaming_ = std::move(streaming);
    return true;
}

// The recording is finished before the stream is marked as over. streaming_ stays set, so
// spectators who are behind can still fetch the frames they lack.
void NetworkNode::EndStreaming() {
    if (!streaming_) return;
    if (auto session = streaming_->GetSession()) {
        session->Finish();
        streaming_->End();
    }
}

// Starts a frame task that keeps asking the parent for what is missing, first header parts, then
// frames. The playback session itself is made later, in StartPlayback, once the header is
// complete.
bool NetworkNode::BeginStreamingPlay(Sqrat::Object header, Sqrat::Object end) {
    if (kind_ != Kind::Client || !system) return false;
    std::uint32_t played = 0;
    if (streaming_)
        if (auto session = streaming_->GetSession()) played = session->GetId();
    auto streaming = std::make_shared<NetworkStreamingSession>(played);
    playBudget_ = 0;
    ReleaseHandle(callbacks.streamHeader);
    ReleaseHandle(callbacks.streamEnd);
    callbacks.streamHeader = std::move(header);
    callbacks.streamEnd = std::move(end);
    auto frames = std::make_shared<std::uint32_t>(0);
    auto request = std::make_shared<EngineMessage::Bytes>();
    // Held over the whole change, since ReceiveStreamOver reads streaming_ and requestSlot_
    // together. The old task is disconnected first, so that two do not send requests side by side.
    std::lock_guard guard(sessionLock_);
    requestSlot_.disconnect();
    streaming_ = streaming;
    requestSlot_ = ConnectFrameTask(
        system->GetUpdateSignal(), [weak = weak_from_this(), frames, request, streaming] {
            auto node = weak.lock();
            if (!node) return;
            // The counter is compared before it is raised, so the first request leaves on the
            // kRequestPeriod-th update.
            if ((*frames)++ % kRequestPeriod != kRequestPeriod - 1) return;
            streaming->BuildRequest(*request);
            node->SendBytes(kParent, request->data(), request->size());
        });
    return true;
}

bool NetworkNode::IsRequestingStream() {
    std::lock_guard guard(sessionLock_);
    return requestSlot_.connected();
}

bool NetworkNode::StreamingPlay() {
    std::shared_ptr<NetworkInputSession> session = streaming_ ? streaming_->GetSession() : nullptr;
    if (!session || session->GetId() == 0) return false;
    if (playBudget_ > 0) return --playBudget_ > 0;
    VL4::InputRecorder& recorder = *session->GetRecorder();
    std::uint32_t backlog = 0xFFFFFFFFu;
    for (std::uint8_t s = 0; s < session->GetPlayers(); ++s) {
        // The position is capped at the count, or the unsigned difference would wrap when play has
        // passed the recording. The player with the fewest frames left sets the backlog.
        const std::uint32_t count = recorder.GetFrameCount(s);
        backlog = std::min(backlog, count - std::min(recorder.GetPlayPosition(s), count));
    }
    if (backlog == 0) return false;
    // A short backlog plays one frame, then returns false once. A longer one plays several in a
    // row: kCatchUpFrames + 1 waiting frames give a budget of kCatchUpFrames - 1, and one more
    // reaches the limit.
    playBudget_ = backlog <= kCatchUpFrames ? 1 : std::min(backlog - 2, kCatchUpFrames);
    return true;
}

// Posted when the last header part has come. The user data goes into the recorder and the session
// into the stream before the streamHeader callback runs, so the script finds both ready.
void NetworkNode::StartPlayback(const std::shared_ptr<NetworkStreamingSession>& streaming) {
    if (!streaming_) {
        std::lock_guard guard(sessionLock_);
        requestSlot_.disconnect();
        return;
    }
    // A header of a stream the scripts have since left behind.
    if (streaming != streaming_) return;
    EngineMessage::Bytes header;
    std::uint8_t players = 0;
    std::uint32_t id = 0;
    if (!streaming->Header(header, players, id)) return;
    auto recorder = NewPlayback(players);
    HSQUIRRELVM vm = VM();
    sq_newtable(vm);
    DeserializeTableFromVector(vm, -1, header);
    Sqrat::Object table = Sqrat::Object::FromStack(vm, -1);
    sq_pop(vm, 1);
    if (auto* script = dynamic_cast<InputRecorder*>(recorder.get())) script->SetUserData(table);
    streaming->SetSession(std::make_shared<NetworkInputSession>(
        NetworkInputSession::Role::Playback, players, id, std::move(recorder),
        std::vector<NetworkInputSession::Link>{}));
    CallScript(vm, system, callbacks.streamHeader);
}

// This runs later than the message that caused it, so the id is compared again: if stream 7 is
// over but the scripts already play stream 8, nothing happens.
void NetworkNode::EndPlayback(std::uint32_t id) {
    if (!streaming_) return;
    auto session = streaming_->GetSession();
    if (!session || session->GetId() != id) return;
    // The playback devices stay with the stream to its last frame, so the spectator's game is
    // never driven by its own keyboard: the recording is marked over, its devices left hooked.
    streaming_->End();
    CallScript(VM(), system, callbacks.streamEnd);
}

// ---- the receive thread ----

void NetworkNode::ReceiveSession(int peer, MessageKind kind, const std::uint8_t* data,
                                 std::size_t size) {
    // The shared pointers are copied under the lock and used after it, so a session that
    // BeginSyncInput replaces meanwhile lives until the message is handled.
    std::shared_ptr<NetworkInputSession> current, previous;
    {
        std::lock_guard guard(sessionLock_);
        current = session_;
        previous = previous_;
    }
    // The parent is a client's only peer; child slot k is the server's peer k.
    const std::size_t index = peer == kParent ? 0 : static_cast<std::size_t>(peer);
    switch (kind) {
    case MessageKind::SessionAnnouncement: {
        auto f = EngineMessage::ReadSessionAnnouncement(data, size);
        // A late announcement of the match before must not be joined: with a previous id of 7, the
        // new session ignores 7.
        if (!f || !current || (previous && previous->GetId() == f->sessionId)) return;
        current->Join(*f);
        return;
    }
    case MessageKind::InputFrames: {
        auto f = EngineMessage::ReadInputFrames(data, size);
        // Id 0 is dropped, as it would match a session that has no id yet.
        if (!f || f->sessionId == 0) return;
        if (current && current->GetId() == f->sessionId)
            current->Receive(index, *f);
        else if (previous && previous->GetId() == f->sessionId)
            previous->AnswerLate(index, *f);
        return;
    }
    case MessageKind::AckOverride: {
        auto f = EngineMessage::ReadAckOverride(data, size);
        if (f && current && f->sessionId != 0 && current->GetId() == f->sessionId)
            current->Release(index);
        return;
    }
    case MessageKind::StreamRequest:
        return ServeStreamingRequest(peer, data, size);
    case MessageKind::StreamHeaderPart:
        return ReceiveStreamPart(data, size);
    case MessageKind::StreamFrames: {
        auto f = EngineMessage::ReadStreamFrames(data, size);
        std::shared_ptr<NetworkStreamingSession> streaming;
        {
            std::lock_guard guard(sessionLock_);
            streaming = streaming_;
        }
        if (f && streaming) streaming->TakeFrames(*f);
        return;
    }
    case MessageKind::StreamOver:
        return ReceiveStreamOver(data, size);
    default:
        return;
    }
}

void NetworkNode::ServeStreamingRequest(int peer, const std::uint8_t* data, std::size_t size) {
    auto f = EngineMessage::ReadStreamRequest(data, size);
    std::shared_ptr<NetworkStreamingSession> streaming;
    {
        std::lock_guard guard(sessionLock_);
        streaming = streaming_;
    }
    if (!f || !streaming) return;
    streaming->Answer(*f, answer_);
    if (!answer_.empty()) SendBytes(peer, answer_.data(), answer_.size());
}

void NetworkNode::ReceiveStreamPart(const std::uint8_t* data, std::size_t size) {
    auto f = EngineMessage::ReadStreamHeaderPart(data, size);
    std::shared_ptr<NetworkStreamingSession> streaming;
    {
        std::lock_guard guard(sessionLock_);
        streaming = streaming_;
    }
    // TakePart returns true for the last part of a header, and StartPlayback is posted then
    // because it works in the script VM.
    if (!f || !streaming || !streaming->TakePart(*f, data, size)) return;
    Post([streaming](NetworkNode& node) { node.StartPlayback(streaming); });
}

void NetworkNode::ReceiveStreamOver(const std::uint8_t* data, std::size_t size) {
    auto f = EngineMessage::ReadStreamOver(data, size);
    if (!f) return;
    {
        // Testing and disconnecting the request task under one lock makes a repeated message
        // return early, so the end is posted once. GetSession takes the stream's own lock inside
        // this one, so code holding that lock must not take sessionLock_.
        std::lock_guard guard(sessionLock_);
        if (!streaming_ || !requestSlot_.connected()) return;
        // Only the stream this spectator plays, or the one it just played, can be over.
        auto session = streaming_->GetSession();
        const bool ours = (session && session->GetId() == f->sessionId) ||
                          (f->sessionId != 0 && streaming_->GetFinishedId() == f->sessionId);
        if (!ours) return;
        requestSlot_.disconnect();
    }
    Post([id = f->sessionId](NetworkNode& node) { node.EndPlayback(id); });
}

} // namespace Tarn
