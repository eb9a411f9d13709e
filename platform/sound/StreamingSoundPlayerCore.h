#pragma once

// The state a streaming player shares with its service slot and its fades, and the ring service
// that keeps the decoder one to two blocks ahead of the write cursor. It outlives the player
// while a slot or a fade still holds it; its lock keeps the sound thread's service pass, the
// game thread's seeks and a new Open apart.

#include "platform/sound/MusicReader.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/StreamingSoundPlayer.h"

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <mutex>

namespace VL4 {

struct StreamingSoundPlayer::Core {
    static constexpr std::uint32_t kRing = kRingBytes;
    static constexpr std::uint32_t kBlock = kBlockBytes;

    std::mutex lock;
    BufferHolder holder = EmptyBufferHolder();
    Ogg decoder;
    std::atomic<std::uint32_t> nextFill{0};
    std::atomic<std::uint32_t> lastFill{0};
    // The loop region in seconds, for seeks past its end.
    double loopStart = 0.0;
    double loopEnd = DBL_MAX;
    MusicReader reader;
    // Once the plain reader runs dry: where the music ends in the ring and how much of it was
    // still to be played at the last pass.
    bool exhausted = false;
    std::uint32_t dataEnd = 0;
    std::uint32_t unplayed = 0;
    std::atomic<float> volume{1.0f};
    std::atomic<float> parentVolume{1.0f};

    port::sound::SoundBuffer* Buffer() const { return holder->Get(); }

    void ApplyVolume();
    // Forgets the previous piece's ring offsets, loop region and end.
    void Reset();

    // Fills the block at `offset`; the bytes of music it got.
    std::uint32_t FillBlock(std::uint32_t offset);
    // The music ends at `end`; everything from there round to the play cursor is silenced so
    // that the last of it plays out before the buffer stops.
    void MarkExhausted(std::uint32_t end, std::uint32_t play);
    bool InFilledWindow(std::uint32_t cursor) const;
    // Bytes from `from` forward to `to` round the ring.
    static std::uint32_t Distance(std::uint32_t from, std::uint32_t to) {
        return (to + kRing - from) % kRing;
    }

    // One pass of the service, with the lock held; false when the music has ended.
    bool ServiceLocked();
    bool Service();
};

} // namespace VL4
