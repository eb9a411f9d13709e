// A match's input as a stream for spectators. A serving node cuts the recorder's header table
// into parts and answers each request with the next part, or with the input words the requester
// lacks of the frames its game has played, until the recording is over. A spectator collects the
// parts and words from its parent into a playback session of its own, and serves its own children
// from it the same way, so spectators can be chained.
#pragma once

#include "engine/net/EngineMessage.h"
#include "engine/net/NetworkInputSession.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Tarn {

class NetworkStreamingSession {
public:
    // The header table's blob is written into a buffer this large.
    static constexpr std::size_t kHeaderBufferSize = 65536;

    // `finishedId`: a session whose stream this object reports as over (0: none).
    explicit NetworkStreamingSession(std::uint32_t finishedId) : finishedId_(finishedId) {}
    NetworkStreamingSession(const NetworkStreamingSession&) = delete;
    NetworkStreamingSession& operator=(const NetworkStreamingSession&) = delete;

    std::uint32_t GetFinishedId() const { return finishedId_; }
    std::shared_ptr<NetworkInputSession> GetSession();
    std::size_t GetPartCount();

    // Serving node: streams `session` with the header blob cut into parts. False, and nothing is
    // served, when the blob does not fit the parts' 16-bit lengths.
    bool Serve(std::shared_ptr<NetworkInputSession> session, const std::uint8_t* header,
               std::size_t size);
    // Requesters that hold every frame are told the stream is over from now on.
    void End() { ended_ = true; }
    bool IsEnded() const { return ended_; }
    // The answer to a request, in `out`; left empty when nothing is to be sent.
    void Answer(const EngineMessage::StreamRequestFields& request, EngineMessage::Bytes& out);

    // Spectator, receive thread. Takes the next header part (the whole message); true when it
    // completed the header.
    bool TakePart(const EngineMessage::StreamHeaderPartFields& part, const std::uint8_t* message,
                  std::size_t size);
    // Appends the words a frames message carries beyond what the session holds.
    void TakeFrames(const EngineMessage::StreamFramesFields& frames);
    // The header reassembled from a complete set of parts, with the stream's players and id.
    bool Header(EngineMessage::Bytes& out, std::uint8_t& players, std::uint32_t& id);
    // The playback session made from the header.
    void SetSession(std::shared_ptr<NetworkInputSession> session);
    // What a spectator asks its parent for next: header parts while it has no session, else the
    // words after those it holds.
    void BuildRequest(EngineMessage::Bytes& out);

private:
    // Whether `part` belongs to a well-cut header: the cut a serving node makes, the same players
    // and length as the parts held.
    bool FitsParts(const EngineMessage::StreamHeaderPartFields& part) const;

    const std::uint32_t finishedId_;
    std::atomic<bool> ended_{false};
    std::mutex lock_;
    std::shared_ptr<NetworkInputSession> session_;
    std::vector<EngineMessage::Bytes> parts_;
    std::uint32_t partsId_ = 0;
    std::vector<std::uint32_t> counts_;
    std::vector<EngineMessage::StreamFrameRun> runs_;
};

} // namespace Tarn
