/*
 * Carries a recorded match from a serving machine to a spectator, driven by the spectator's
 * requests. Serve cuts the header into parts, and Answer replies to a request with a part, some
 * frames or word that the stream is over. The spectator asks through BuildRequest, first for the
 * parts that TakePart collects and Header joins, then, after SetSession, for the frames that
 * TakeFrames records. A request states what is already held, so whatever was lost is asked for
 * again. lock_ guards the session pointer and the parts.
 */
#include "engine/net/NetworkStreamingSession.h"

#include "platform/files/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Tarn {

using EngineMessage::kStreamPartData;
using EngineMessage::kStreamPartHeaderSize;
using EngineMessage::kStreamWordsPerPlayer;

std::shared_ptr<NetworkInputSession> NetworkStreamingSession::GetSession() {
    std::lock_guard guard(lock_);
    return session_;
}

std::size_t NetworkStreamingSession::GetPartCount() {
    std::lock_guard guard(lock_);
    return parts_.size();
}

bool NetworkStreamingSession::Serve(std::shared_ptr<NetworkInputSession> session,
                                    const std::uint8_t* header, std::size_t size) {
    // The parts carry offsets and the total as u16, and their count as a byte.
    if (!session || !header || size == 0 || size > 0xFFFF) return false;
    // Rounds up: kStreamPartData bytes make one part, one byte more makes two, and the last part
    // may be short.
    const std::size_t count = (size + kStreamPartData - 1) / kStreamPartData;
    std::vector<EngineMessage::Bytes> parts(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t offset = k * kStreamPartData;
        const std::size_t end = std::min(offset + kStreamPartData, size);
        EngineMessage::StreamHeaderPart(
            parts[k], session->GetPlayers(), session->GetId(), static_cast<std::uint8_t>(k),
            static_cast<std::uint8_t>(count), static_cast<std::uint16_t>(offset),
            static_cast<std::uint16_t>(size), header + offset, end - offset);
    }
    // The parts are cut before the lock is taken, so Answer meets the old set or the whole new
    // one. The id is read before the session is moved from.
    std::lock_guard guard(lock_);
    parts_ = std::move(parts);
    partsId_ = session->GetId();
    session_ = std::move(session);
    return true;
}

void NetworkStreamingSession::Answer(const EngineMessage::StreamRequestFields& request,
                                     EngineMessage::Bytes& out) {
    // An empty buffer tells the caller to send nothing.
    out.clear();
    if (finishedId_ != 0 && request.sessionId == finishedId_) {
        EngineMessage::StreamOver(out, finishedId_);
        return;
    }
    std::lock_guard guard(lock_);
    if (!session_ || session_->GetId() == 0) return;
    const std::uint32_t id = session_->GetId();
    if (request.sessionId == 0) {
        if (parts_.empty()) return;
        // The number of parts held is the index of the next one: a spectator holding 1 of 3 gets
        // parts_[1]. A number past the end starts again at part 0.
        const std::size_t index = request.partsHeld < parts_.size() ? request.partsHeld : 0;
        out = parts_[index];
        // The id is written anew, since a client's session may still have had id 0 when Serve cut
        // the parts.
        VL4::StoreU32LE(out.data() + 4, id);
        return;
    }
    if (request.sessionId != id) {
        EngineMessage::StreamOver(out, request.sessionId);
        return;
    }
    const std::uint8_t players = session_->GetPlayers();
    // A request must say what it holds of every player.
    if (request.framesHeld.size() < players) return;
    VL4::InputRecorder& recorder = *session_->GetRecorder();
    runs_.resize(players);
    bool holdsAll = true;
    std::size_t words = 0;
    for (std::uint8_t s = 0; s < players; ++s) {
        // Only the frames this machine has played: its recorder holds every player's words some
        // frames ahead of the game, and a match that ends here never plays those.
        const std::uint32_t count =
            std::min(recorder.GetFrameCount(s), recorder.GetPlayPosition(s));
        const std::uint32_t first = request.framesHeld[s];
        holdsAll = holdsAll && first >= count;
        EngineMessage::StreamFrameRun& run = runs_[s];
        run.first = first;
        // Makes room for the longest run, then cuts it to what GetFrames returned. With 100 frames
        // played and 95 held, the range is 95 to 100 if the run limit allows it; with 120 held it
        // is empty.
        run.words.resize(kStreamWordsPerPlayer);
        const std::uint32_t end =
            first < count ? first + std::min<std::uint32_t>(count - first, kStreamWordsPerPlayer)
                          : first;
        run.words.resize(recorder.GetFrames(s, run.words.data(), first, end));
        words += run.words.size();
    }
    // A spectator who is behind gets the remaining frames first and hears of the end once it holds
    // them all.
    if (holdsAll && ended_) {
        EngineMessage::StreamOver(out, id);
        return;
    }
    if (words > 0) EngineMessage::StreamFrames(out, id, runs_);
}

// Recomputes the cut from the total, with lock_ held by the caller. For a total of kStreamPartData
// + 1 the count must be 2, and part 1 must run from kStreamPartData to the total. Later parts must
// agree with the first, from which Header sizes its output.
bool NetworkStreamingSession::FitsParts(const EngineMessage::StreamHeaderPartFields& part) const {
    if (part.players == 0 || part.players > NetworkInputSession::kMaxPlayers || part.total == 0)
        return false;
    const std::size_t count = (part.total + kStreamPartData - 1) / kStreamPartData;
    const std::size_t offset = std::size_t(part.index) * kStreamPartData;
    if (part.count != count || part.offset != offset ||
        part.end != std::min<std::size_t>(offset + kStreamPartData, part.total))
        return false;
    if (parts_.empty()) return true;
    const EngineMessage::Bytes& first = parts_.front();
    return first[1] == part.players && VL4::LoadU16LE(first.data() + 14) == part.total;
}

bool NetworkStreamingSession::TakePart(const EngineMessage::StreamHeaderPartFields& part,
                                       const std::uint8_t* message, std::size_t size) {
    std::lock_guard guard(lock_);
    if (session_ || part.sessionId == 0 || part.sessionId == finishedId_) return false;
    // A part of another stream discards those held. If it is not part 0 it is refused as well, and
    // the next request starts from part 0.
    if (!parts_.empty() && partsId_ != part.sessionId) parts_.clear();
    // Parts are taken strictly in order; the requests ask for the next one until it comes.
    if (part.index != parts_.size() || !FitsParts(part)) return false;
    // The whole message is kept, since Header reads the count, offset and total back from it.
    parts_.emplace_back(message, message + size);
    partsId_ = part.sessionId;
    return part.index + 1u == part.count;
}

bool NetworkStreamingSession::Header(EngineMessage::Bytes& out, std::uint8_t& players,
                                     std::uint32_t& id) {
    std::lock_guard guard(lock_);
    // Byte 9 of a part holds the part count, so this fails until the set is complete.
    if (parts_.empty() || parts_.size() != parts_.front()[9]) return false;
    const std::uint16_t total = VL4::LoadU16LE(parts_.front().data() + 14);
    out.assign(total, 0);
    for (const EngineMessage::Bytes& part : parts_) {
        const std::uint16_t offset = VL4::LoadU16LE(part.data() + 10);
        // Every part held was checked against the cut when it was taken.
        std::memcpy(out.data() + offset, part.data() + kStreamPartHeaderSize,
                    part.size() - kStreamPartHeaderSize);
    }
    players = parts_.front()[1];
    id = partsId_;
    return true;
}

// Once a session is set, TakePart refuses further parts, and BuildRequest asks for frames when the
// session's id is not 0.
void NetworkStreamingSession::SetSession(std::shared_ptr<NetworkInputSession> session) {
    std::lock_guard guard(lock_);
    session_ = std::move(session);
}

void NetworkStreamingSession::TakeFrames(const EngineMessage::StreamFramesFields& frames) {
    std::shared_ptr<NetworkInputSession> session = GetSession();
    if (!session || session->GetId() != frames.sessionId) return;
    const std::size_t players = std::min<std::size_t>(frames.runs.size(), session->GetPlayers());
    for (std::size_t s = 0; s < players; ++s) {
        const EngineMessage::StreamFrameRun& run = frames.runs[s];
        // Added in 64 bits: in 32 bits a first frame of 0xFFFFFFFF with 2 words would wrap to 1
        // and pass the limit. A run that fails is skipped, and the other players' runs are still
        // taken.
        const std::uint64_t end = std::uint64_t(run.first) + run.words.size();
        if (run.words.empty() || end > VL4::InputRecorder::kMaxFrames) continue;
        session->GetRecorder()->SetFrames(static_cast<std::uint32_t>(s), run.words.data(),
                                          run.first, static_cast<std::uint32_t>(end));
    }
}

void NetworkStreamingSession::BuildRequest(EngineMessage::Bytes& out) {
    std::lock_guard guard(lock_);
    if (!session_ || session_->GetId() == 0) {
        EngineMessage::StreamHeaderRequest(out, static_cast<std::uint32_t>(parts_.size()));
        return;
    }
    // A frame count is also the index of the next frame wanted: counts of 10 and 12 make Answer
    // start its runs at frames 10 and 12.
    counts_.resize(session_->GetPlayers());
    for (std::uint8_t s = 0; s < counts_.size(); ++s)
        counts_[s] = session_->GetRecorder()->GetFrameCount(s);
    EngineMessage::StreamFrameRequest(out, session_->GetId(), counts_);
}

} // namespace Tarn
