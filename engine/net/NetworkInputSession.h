// The lock-step input of a networked match. Every machine records its local player's state word
// into one shared replay recorder and trades recorded frames with its peers; the game reads every
// player only from playback devices fed by that recorder, and a frame plays only when every
// player's word for it is there. The server speaks for every player a client does not hold
// itself, so each client receives the frames of every other player through it.
#pragma once

#include "engine/net/EngineMessage.h"
#include "platform/input/IInputDevice.h"
#include "platform/input/InputRecorder.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Tarn {

class NetworkInputSession {
public:
    enum class Role { Server, Client, Playback };

    // A match has at most this many player slots, so that the frames of every player still fit
    // one stream message.
    static constexpr std::uint32_t kMaxPlayers = 16;
    // No peer is ever more than this many of the local player's frames behind.
    static constexpr std::uint32_t kLead = EngineMessage::kInputWords;
    // What a delay function returns before the link measured its first echo.
    static constexpr std::uint32_t kUnknownDelay = 0x0FFFFFFF;
    // An acknowledged count that no longer holds the local player back.
    static constexpr std::uint32_t kReleased = 0xFFFFFF00;

    // How the session reaches one peer: its sends, and the link's mean delay in ms.
    struct Link {
        std::function<void(const std::uint8_t*, std::size_t)> send;
        std::function<std::uint32_t()> delay;
    };

    // The server's peer k speaks for player slot k + 1; a client's one peer, the parent, for
    // every slot but its own. A playback session has no peers and plays what it is given.
    NetworkInputSession(Role role, std::uint8_t players, std::uint32_t id,
                        std::shared_ptr<VL4::InputRecorder> recorder, std::vector<Link> links);
    NetworkInputSession(const NetworkInputSession&) = delete;
    NetworkInputSession& operator=(const NetworkInputSession&) = delete;

    // The input delay in frames for a round trip of `ms`: half of it, rounded up to frames.
    static std::uint32_t DelayFrames(std::uint32_t ms);

    Role GetRole() const { return role_; }
    std::uint32_t GetId() const { return id_.load(std::memory_order_acquire); }
    std::uint8_t GetLocalSlot() const { return localSlot_.load(std::memory_order_acquire); }
    std::uint8_t GetPlayers() const { return players_; }
    std::size_t GetPeerCount() const { return peers_.size(); }
    const std::shared_ptr<VL4::InputRecorder>& GetRecorder() const { return recorder_; }
    void SetLocalDevice(std::shared_ptr<VL4::IInputDevice> device) { local_ = std::move(device); }

    // Game thread.
    // Server: announces the session to every peer that has not confirmed it; true when none
    // needed it.
    bool Announce();
    // Records the local frame when the delay and the peers allow it, and sends each peer what
    // it lacks.
    void Exchange();
    // How many frames every player can play now, at most kLead.
    std::uint32_t PlayableFrames();
    // When nothing is playable: the player slot the game waits for, and the frame it waits at.
    struct Wait {
        std::uint8_t slot = 0;
        std::uint32_t frame = 0;
    };
    Wait Waiting();
    // Server: the player no longer holds the match up. Its frames from then on are neutral
    // words that the server records and passes on like any other player's.
    bool Drop(std::uint8_t slot);
    // Closes the replay: every player slot of the recorder is finished.
    void Finish();

    // Receive thread; the caller checked that the message came from `peer`.
    // Client: takes the id and slot a server announced, once.
    bool Join(const EngineMessage::SessionAnnouncementFields& f);
    // A kind 7 of this session from `peer`; false when it was refused. When the local game has
    // not exchanged since the peer's previous message (its match is over, or it stopped calling),
    // the peer is sent what it lacks from here, so it is never left waiting for the last frames.
    bool Receive(std::size_t peer, const EngineMessage::InputFramesFields& f);
    // A kind 7 of this session after it ended: what the peer still lacks is sent again.
    void AnswerLate(std::size_t peer, const EngineMessage::InputFramesFields& f);
    // The peer no longer holds the local player back.
    void Release(std::size_t peer);

    // Diagnostics and tests.
    std::uint32_t Acknowledged(std::size_t peer) const;
    bool Confirmed(std::size_t peer) const;

private:
    struct Peer {
        Link link;
        std::uint8_t slot = 0; // the player slot it speaks for (server)
        std::atomic<std::uint32_t> confirmed{0};
        std::atomic<std::uint32_t> acknowledged{0};
        // How many frames of each player slot the peer says it holds.
        std::array<std::atomic<std::uint32_t>, kMaxPlayers> held{};
        // The local exchange count when its last message came (receive thread).
        std::uint32_t exchangesSeen = 0;
    };
    // What one thread builds its messages in.
    struct Scratch {
        std::vector<std::uint32_t> counts;
        std::vector<std::uint32_t> message;
        EngineMessage::Bytes bytes;
        std::array<std::uint16_t, EngineMessage::kInputWords> words{};
    };

    // Sends the peer the frames of `slot` it lacks, from `base` (what it holds) on.
    void SendFrames(Peer& peer, std::uint8_t slot, std::uint32_t base, Scratch& scratch);
    // Sends the peer everything it lacks: the local player's frames (always, unless `onlyLacking`)
    // and, on the server, every other player's.
    void Answer(Peer& peer, Scratch& scratch, bool onlyLacking);
    void FillCounts(Scratch& scratch);
    bool Speaks(const Peer& peer, std::uint8_t slot) const;

    const Role role_;
    const std::uint8_t players_;
    std::atomic<std::uint32_t> id_;
    std::atomic<std::uint8_t> localSlot_{0};
    std::shared_ptr<VL4::InputRecorder> recorder_;
    std::shared_ptr<VL4::IInputDevice> local_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::array<std::atomic<bool>, kMaxPlayers> dropped_{};
    std::atomic<std::uint32_t> exchanges_{0};
    Scratch exchange_; // game thread
    Scratch late_;     // receive thread
};

} // namespace Tarn
