/*
 * Keeps the ring filled ahead of the write cursor and stops it when the music has run out. The
 * newest block lies between lastFill and nextFill; once the write cursor enters it, ServiceLocked
 * decodes one more. A short block marks the end, the rest of the ring is silenced, and later
 * passes only wait for the play cursor to pass that end. ServiceLocked expects the lock to be
 * held; Service takes it first.
 */
#include "platform/sound/StreamingSoundPlayerCore.h"

#include <cstring>

namespace VL4 {

using port::sound::SoundBuffer;

void StreamingSoundPlayer::Core::ApplyVolume() {
    std::lock_guard guard(lock);
    if (Buffer()) Buffer()->SetVolume(VolumeToAttenuation(volume.load() * parentVolume.load()));
}

void StreamingSoundPlayer::Core::Reset() {
    nextFill = 0;
    lastFill = 0;
    loopStart = 0.0;
    loopEnd = DBL_MAX;
    reader.Reset();
    exhausted = false;
    dataEnd = 0;
    unplayed = 0;
}

std::uint32_t StreamingSoundPlayer::Core::FillBlock(std::uint32_t offset) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    // A range that runs over the ring's end comes back as two spans. A failed lock gives 0, which
    // the callers treat as the end of the music.
    if (port::sound::FAILED(Buffer()->Lock(offset, kBlock, &p1, &n1, &p2, &n2, 0))) return 0;
    std::uint32_t got = reader.Read(decoder, static_cast<std::uint8_t*>(p1), n1);
    if (p2 && n2) {
        if (got == n1)
            got += reader.Read(decoder, static_cast<std::uint8_t*>(p2), n2);
        else
            std::memset(p2, 0, n2);
    }
    Buffer()->Unlock(p1, n1, p2, n2);
    return got;
}

void StreamingSoundPlayer::Core::MarkExhausted(std::uint32_t end, std::uint32_t play) {
    exhausted = true;
    // With the data ending at 0x1B000 and the play cursor at 0x12000, 0x9000 bytes are still to be
    // heard and the other 0x17000 are cleared, so that no old sound follows.
    dataEnd = end % kRing;
    unplayed = Distance(play, dataEnd);
    const std::uint32_t free = Distance(dataEnd, play);
    if (free == 0) return;
    void* p1 = nullptr;
    void* p2 = nullptr;
    std::uint32_t n1 = 0, n2 = 0;
    if (port::sound::FAILED(Buffer()->Lock(dataEnd, free, &p1, &n1, &p2, &n2, 0))) return;
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    Buffer()->Unlock(p1, n1, p2, n2);
}

bool StreamingSoundPlayer::Core::InFilledWindow(std::uint32_t cursor) const {
    const std::uint32_t last = lastFill, next = nextFill;
    if (last < next) return cursor >= last && cursor < next;
    // Reached when nextFill has wrapped to 0, or after Reset when both are 0: then the whole ring
    // counts as inside and the first pass fills.
    return cursor >= last && cursor < kRing;
}

bool StreamingSoundPlayer::Core::ServiceLocked() {
    SoundBuffer* buffer = Buffer();
    if (!buffer) return false;
    std::uint32_t play = 0, write = 0;
    buffer->GetCurrentPosition(&play, &write);

    if (!exhausted && InFilledWindow(write)) {
        const std::uint32_t offset = nextFill;
        const std::uint32_t got = FillBlock(offset);
        if (got > 0) {
            lastFill = offset;
            nextFill = (offset + kBlock) % kRing;
        }
        if (got < kBlock) MarkExhausted(offset + got, play);
    }

    if (exhausted) {
        // Stop once the play cursor has run past the end of the music.
        const std::uint32_t left = Distance(play, dataEnd);
        // The distance to the end shrinks until the cursor passes it, then wraps to a large value:
        // with the end at 0x1B000, a cursor at 0x1B800 gives 0x1F800.
        if (left == 0 || left > unplayed) {
            buffer->Stop();
            return false;
        }
        unplayed = left;
        return true;
    }
    if (InFilledWindow(play)) {
        // The decoder fell behind the play cursor.
        buffer->Stop();
        return false;
    }
    return true;
}

bool StreamingSoundPlayer::Core::Service() {
    std::lock_guard guard(lock);
    return ServiceLocked();
}

} // namespace VL4
