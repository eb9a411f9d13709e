/*
 * Runs the input side of a lock-step match. On the game thread, Exchange records a local word when
 * the link delay and the peers' acknowledgements allow it, then sends each peer a window of at
 * most kLead frames. On the receive thread, Receive stores the frames that come back and raises
 * the counts that let the next local word be recorded. The two threads meet in atomics and in the
 * recorder, and each builds its messages in a Scratch of its own. No frames are exchanged before
 * the session has a nonzero id, which a client can get through Join.
 */
#include "engine/net/NetworkInputSession.h"

#include "platform/input/InputDeviceState.h"

#include <algorithm>
#include <limits>

namespace Tarn {

namespace {

// Counts only ever grow: a late or repeated message cannot take back what a newer one said.
void RaiseTo(std::atomic<std::uint32_t>& value, std::uint32_t to) {
    // A failed exchange reloads held, so the loop also ends once another thread has stored an
    // equal or higher count.
    std::uint32_t held = value.load();
    while (to > held && !value.compare_exchange_weak(held, to)) {
    }
}

// Start of the window of at most kLead frames that ends before frame n: 12 gives 7, 3 gives 0. An
// InputFrames message carries only the end, so SendFrames and Receive must both derive the start
// here.
std::uint32_t FirstOfLast(std::uint32_t n) {
    return n > NetworkInputSession::kLead ? n - NetworkInputSession::kLead : 0;
}

} // namespace

NetworkInputSession::NetworkInputSession(Role role, std::uint8_t players, std::uint32_t id,
                                         std::shared_ptr<VL4::InputRecorder> recorder,
                                         std::vector<Link> links)
    : role_(role), players_(static_cast<std::uint8_t>(
                       std::clamp<std::uint32_t>(players, 1, kMaxPlayers))),
      id_(id), recorder_(std::move(recorder)) {
    if (role_ == Role::Playback) links.clear();
    if (role_ == Role::Client) links.resize(std::min<std::size_t>(links.size(), 1));
    // A server speaks with one peer per other player, whatever child slots it has beyond them.
    if (role_ == Role::Server) links.resize(std::min<std::size_t>(links.size(), players_ - 1u));
    for (std::size_t i = 0; i < links.size(); ++i) {
        auto peer = std::make_unique<Peer>();
        peer->link = std::move(links[i]);
        // The server itself plays slot 0, so link 0 speaks for slot 1, link 1 for slot 2, and so
        // on.
        peer->slot = role_ == Role::Server ? static_cast<std::uint8_t>(i + 1) : 0;
        peers_.push_back(std::move(peer));
    }
    exchange_.counts.resize(players_);
    late_.counts.resize(players_);
}

std::uint32_t NetworkInputSession::DelayFrames(std::uint32_t ms) {
    // A round trip of 33 ms gives (16 + 15) / 16 = 1 frame, 34 ms gives 2. kUnknownDelay gives
    // over eight million, so an unmeasured link leaves the pacing to the acknowledgements.
    return (ms / 2 + 15) / 16;
}

bool NetworkInputSession::Speaks(const Peer& peer, std::uint8_t slot) const {
    if (slot >= players_) return false;
    if (role_ == Role::Server) return slot == peer.slot;
    return role_ == Role::Client && slot != GetLocalSlot();
}

bool NetworkInputSession::Announce() {
    const std::uint32_t id = GetId();
    if (role_ != Role::Server || id == 0) return true;
    bool everyone = true;
    EngineMessage::Bytes bytes;
    for (const auto& peer : peers_) {
        // Receive sets confirmed when it accepts a peer's InputFrames, so that message doubles as
        // the answer to the announcement.
        if (dropped_[peer->slot] || peer->confirmed.load() == id) continue;
        everyone = false;
        EngineMessage::SessionAnnouncement(bytes, players_, peer->slot, id);
        if (peer->link.send) peer->link.send(bytes.data(), bytes.size());
    }
    return everyone;
}

void NetworkInputSession::FillCounts(Scratch& scratch) {
    for (std::uint8_t s = 0; s < players_; ++s)
        scratch.counts[s] = recorder_->GetFrameCount(s);
}

void NetworkInputSession::SendFrames(Peer& peer, std::uint8_t slot, std::uint32_t base,
                                     Scratch& scratch) {
    // The end stays within kLead of what the peer holds. With base 7 and 20 frames recorded, n is
    // 12 and frames 7 to 11 go out; with 9 recorded, frames 4 to 8 do, partly repeating.
    const std::uint64_t reach = std::uint64_t(base) + kLead;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(scratch.counts[slot], reach));
    const std::uint32_t first = FirstOfLast(n);
    const std::uint32_t got = recorder_->GetFrames(slot, scratch.words.data(), first, n);
    // The entry for slot marks the end of the window being sent; the others tell the peer how much
    // is held here, which is how its frames get acknowledged.
    scratch.message = scratch.counts;
    scratch.message[slot] = first + got;
    EngineMessage::InputFrames(scratch.bytes, slot, scratch.words.data(), got, GetId(),
                               scratch.message);
    if (peer.link.send) peer.link.send(scratch.bytes.data(), scratch.bytes.size());
}

void NetworkInputSession::Answer(Peer& peer, Scratch& scratch, bool onlyLacking) {
    const std::uint8_t local = GetLocalSlot();
    // With onlyLacking false the local frames go out even when the peer has them all, because the
    // counts beside them acknowledge the peer's own frames.
    const std::uint32_t acknowledged = peer.acknowledged.load();
    if (!onlyLacking || acknowledged < scratch.counts[local])
        SendFrames(peer, local, acknowledged, scratch);
    if (role_ != Role::Server) return;
    for (std::uint8_t s = 0; s < players_; ++s) {
        if (s == local || s == peer.slot) continue;
        const std::uint32_t held = peer.held[s].load();
        if (held < scratch.counts[s]) SendFrames(peer, s, held, scratch);
    }
}

void NetworkInputSession::Exchange() {
    if (role_ == Role::Playback || GetId() == 0) return;
    exchanges_.fetch_add(1, std::memory_order_relaxed);
    const std::uint8_t local = GetLocalSlot();
    std::uint64_t delay = 0;
    for (const auto& peer : peers_) {
        if (dropped_[peer->slot]) continue;
        const std::uint32_t ms = peer->link.delay ? peer->link.delay() : kUnknownDelay;
        delay = std::max<std::uint64_t>(delay, DelayFrames(ms));
    }
    const std::uint32_t count = recorder_->GetFrameCount(local);
    const std::uint32_t played = recorder_->GetPlayPosition(local);
    // With a delay of 2 and 10 frames played, recording goes on while count is at most 13. The min
    // keeps the subtraction from wrapping if the play position is past the count.
    bool record = count < VL4::InputRecorder::kMaxFrames &&
                  std::uint64_t(count) - std::min(played, count) <= delay + 1;
    // A peer that acknowledged 10 frames allows recording up to a count of 15, so what it lacks
    // still fits the kLead words of one message.
    for (const auto& peer : peers_)
        if (!dropped_[peer->slot])
            record = record && count < std::uint64_t(peer->acknowledged.load()) + kLead;
    if (record) {
        const std::uint16_t word = local_ ? VL4::EncodeInputState(*local_->GetState()) : 0;
        recorder_->AppendFrame(local, word);
    }
    if (role_ == Role::Server) {
        // A dropped player keeps pace with the server's own, on neutral input.
        const std::uint32_t pace = recorder_->GetFrameCount(local);
        for (std::uint8_t s = 1; s < players_; ++s)
            if (dropped_[s])
                for (std::uint32_t c = recorder_->GetFrameCount(s); c < pace; ++c)
                    recorder_->AppendFrame(s, 0);
    }
    // Counted after the appends, so a frame just recorded goes out in this same exchange.
    FillCounts(exchange_);
    for (const auto& peer : peers_)
        if (!dropped_[peer->slot]) Answer(*peer, exchange_, false);
}

// The slot with the fewest unplayed frames decides: with 12 and 10 recorded and 8 played in both,
// the result is min(5, 4, 2) = 2.
std::uint32_t NetworkInputSession::PlayableFrames() {
    std::uint32_t playable = kLead;
    for (std::uint8_t s = 0; s < players_; ++s) {
        const std::uint32_t count = recorder_->GetFrameCount(s);
        const std::uint32_t played = recorder_->GetPlayPosition(s);
        playable = std::min(playable, count - std::min(played, count));
    }
    return playable;
}

NetworkInputSession::Wait NetworkInputSession::Waiting() {
    const std::uint8_t local = GetLocalSlot();
    for (std::uint8_t s = 0; s < players_; ++s) {
        const std::uint32_t played = recorder_->GetPlayPosition(s);
        if (recorder_->GetFrameCount(s) > played) continue;
        if (s != local || peers_.empty()) return {s, played};
        // The local player waits for the peer that acknowledged the least of it.
        const Peer* slowest = nullptr;
        for (const auto& peer : peers_)
            if (!dropped_[peer->slot] &&
                (!slowest || peer->acknowledged.load() < slowest->acknowledged.load()))
                slowest = peer.get();
        return {slowest ? slowest->slot : s, played};
    }
    return {local, recorder_->GetPlayPosition(local)};
}

bool NetworkInputSession::Drop(std::uint8_t slot) {
    if (role_ != Role::Server || slot == 0 || slot >= players_) return false;
    dropped_[slot] = true;
    return true;
}

void NetworkInputSession::Finish() {
    for (std::uint8_t s = 0; s < players_; ++s)
        recorder_->Finish(s);
}

bool NetworkInputSession::Join(const EngineMessage::SessionAnnouncementFields& f) {
    if (role_ != Role::Client || f.sessionId == 0 || GetId() != 0) return false;
    // Slot 0 is the server's; a slot past the players would index nothing of this session.
    if (f.receiverSlot == 0 || f.receiverSlot >= players_) return false;
    // The slot is stored before the id. Exchange checks the id first, so once it sees the new id
    // it also sees the right slot.
    localSlot_.store(f.receiverSlot, std::memory_order_release);
    id_.store(f.sessionId, std::memory_order_release);
    return true;
}

bool NetworkInputSession::Receive(std::size_t peer, const EngineMessage::InputFramesFields& f) {
    if (peer >= peers_.size() || f.counts.size() != players_) return false;
    Peer& p = *peers_[peer];
    const std::uint8_t slot = f.senderSlot;
    // Frames of a dropped player come from the server alone.
    if (!Speaks(p, slot) || dropped_[slot]) return false;
    const std::uint32_t n = f.counts[slot];
    if (n > VL4::InputRecorder::kMaxFrames) return false;
    p.confirmed = GetId();
    const std::uint8_t local = GetLocalSlot();
    // A peer cannot hold frames that were never recorded here.
    RaiseTo(p.acknowledged, std::min(f.counts[local], recorder_->GetFrameCount(local)));
    if (role_ == Role::Server)
        for (std::uint8_t s = 0; s < players_; ++s)
            RaiseTo(p.held[s], std::min(f.counts[s], recorder_->GetFrameCount(s)));
    recorder_->SetFrames(slot, f.words.data(), FirstOfLast(n), n);
    const std::uint32_t exchanges = exchanges_.load(std::memory_order_relaxed);
    // An unchanged count means the game thread has not entered Exchange since this peer's last
    // message, so the answer is built here, in late_, which belongs to this thread.
    if (exchanges == p.exchangesSeen) {
        FillCounts(late_);
        Answer(p, late_, true);
    }
    p.exchangesSeen = exchanges;
    return true;
}

void NetworkInputSession::AnswerLate(std::size_t peer,
                                     const EngineMessage::InputFramesFields& f) {
    if (peer >= peers_.size() || f.counts.size() != players_) return;
    Peer& p = *peers_[peer];
    if (!Speaks(p, f.senderSlot) || dropped_[p.slot]) return;
    const std::uint8_t local = GetLocalSlot();
    RaiseTo(p.acknowledged, std::min(f.counts[local], recorder_->GetFrameCount(local)));
    if (role_ == Role::Server)
        for (std::uint8_t s = 0; s < players_; ++s)
            RaiseTo(p.held[s], std::min(f.counts[s], recorder_->GetFrameCount(s)));
    FillCounts(late_);
    Answer(p, late_, true);
}

void NetworkInputSession::Release(std::size_t peer) {
    // RaiseTo only raises, so a late message with a smaller count cannot undo the release.
    if (peer < peers_.size()) peers_[peer]->acknowledged = kReleased;
}

std::uint32_t NetworkInputSession::Acknowledged(std::size_t peer) const {
    return peer < peers_.size() ? peers_[peer]->acknowledged.load() : 0;
}

bool NetworkInputSession::Confirmed(std::size_t peer) const {
    // Before a session has an id both values are 0, and the nonzero test keeps that from counting
    // as confirmed.
    return peer < peers_.size() && peers_[peer]->confirmed.load() == GetId() && GetId() != 0;
}

} // namespace Tarn
