#include "platform/sound/StreamingSoundPlayer.h"

#include "platform/files/PackageSet.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/VolumeFade.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace VL4 {

using port::sound::SoundBuffer;

// The state the player shares with its service slot and its fades; it outlives the player
// while one of them still runs.
struct StreamingSoundPlayer::Core {
    static constexpr std::uint32_t kRing = kRingBytes;
    static constexpr std::uint32_t kBlock = kBlockBytes;

    std::mutex lock;
    BufferHolder holder = EmptyBufferHolder();
    Ogg decoder;
    std::atomic<std::uint32_t> nextFill{0};
    std::atomic<std::uint32_t> lastFill{0};
    double loopStart = 0.0;
    double loopEnd = DBL_MAX;
    bool looped = false;        // the looped reader instead of the plain one
    bool hasLoopRegion = false; // a loop file gave a region
    std::int64_t loopStartFrame = 0;
    std::int64_t loopEndFrame = 0;
    // Once the plain reader runs dry: where the music ends in the ring and how much of it was
    // still to be played at the last pass.
    bool exhausted = false;
    std::uint32_t dataEnd = 0;
    std::uint32_t unplayed = 0;
    std::atomic<float> volume{1.0f};
    std::atomic<float> parentVolume{1.0f};

    SoundBuffer* Buffer() const { return holder->Get(); }

    void ApplyVolume() {
        std::lock_guard guard(lock);
        if (Buffer()) Buffer()->SetVolume(VolumeToAttenuation(volume.load() * parentVolume.load()));
    }

    void Reset() {
        nextFill = 0;
        lastFill = 0;
        loopStart = 0.0;
        loopEnd = DBL_MAX;
        looped = false;
        hasLoopRegion = false;
        loopStartFrame = 0;
        loopEndFrame = 0;
        exhausted = false;
        dataEnd = 0;
        unplayed = 0;
    }

    std::uint32_t PlainRead(std::uint8_t* destination, std::uint32_t count) {
        return decoder.Read(destination, count);
    }

    // Never runs out: at the loop end it goes on from the loop start, and at the end of the data
    // (music without a region, or a region reaching past the end) from the start of the file.
    // Not a sample past the loop end is kept.
    std::uint32_t LoopedRead(std::uint8_t* destination, std::uint32_t count) {
        const std::int64_t frameBytes = 2 * static_cast<std::int64_t>(decoder.GetChannels());
        std::uint32_t done = 0;
        bool restarted = false;
        while (done < count) {
            std::uint32_t want = std::min<std::uint32_t>(4096, count - done);
            if (hasLoopRegion) {
                const std::int64_t at = decoder.PcmTell();
                if (at >= loopEndFrame) {
                    if (restarted || !decoder.PcmSeek(loopStartFrame)) break;
                    restarted = true;
                    continue;
                }
                want = static_cast<std::uint32_t>(
                    std::min<std::int64_t>(want, (loopEndFrame - at) * frameBytes));
            }
            const std::int32_t got = decoder.ReadChunk(destination + done, want);
            if (got > 0) {
                done += static_cast<std::uint32_t>(got);
                restarted = false;
                continue;
            }
            // The end of the data, or a stream that yields nothing even right after a restart.
            if (restarted || !decoder.PcmSeek(0)) break;
            restarted = true;
        }
        if (done < count) std::memset(destination + done, 0, count - done);
        return count;
    }

    std::uint32_t ReadInto(std::uint8_t* destination, std::uint32_t count) {
        return looped ? LoopedRead(destination, count) : PlainRead(destination, count);
    }

    // Fills the block at `offset`; the bytes of music it got.
    std::uint32_t FillBlock(std::uint32_t offset) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        std::uint32_t n1 = 0, n2 = 0;
        if (port::sound::FAILED(Buffer()->Lock(offset, kBlock, &p1, &n1, &p2, &n2, 0))) return 0;
        std::uint32_t got = ReadInto(static_cast<std::uint8_t*>(p1), n1);
        if (p2 && n2) {
            if (got == n1)
                got += ReadInto(static_cast<std::uint8_t*>(p2), n2);
            else
                std::memset(p2, 0, n2);
        }
        Buffer()->Unlock(p1, n1, p2, n2);
        return got;
    }

    static std::uint32_t Distance(std::uint32_t from, std::uint32_t to) {
        return (to + kRing - from) % kRing;
    }

    // The music ends at `end`; everything from there round to the play cursor is silenced so
    // that the last of it plays out before the buffer stops.
    void MarkExhausted(std::uint32_t end, std::uint32_t play) {
        exhausted = true;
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

    bool InFilledWindow(std::uint32_t cursor) const {
        const std::uint32_t last = lastFill, next = nextFill;
        if (last < next) return cursor >= last && cursor < next;
        return cursor >= last && cursor < kRing;
    }

    // One pass of the service, with the lock held; false when the music has ended.
    bool ServiceLocked() {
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

    bool Service() {
        std::lock_guard guard(lock);
        return ServiceLocked();
    }
};

StreamingSoundPlayer::StreamingSoundPlayer() : core_(std::make_shared<Core>()) {}

StreamingSoundPlayer::~StreamingSoundPlayer() {
    fade_.disconnect();
    service_.disconnect();
}

std::string StreamingSoundPlayer::LoopFileName(const std::string& music) {
    const std::size_t slash = music.find_last_of("/\\");
    const std::size_t dot = music.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return music + ".sfl";
    return music.substr(0, dot) + ".sfl";
}

bool StreamingSoundPlayer::ReadLoopPoints(const std::uint8_t* bytes, std::size_t size,
                                          std::uint32_t* start, std::uint32_t* length) {
    bool haveCue = false;
    std::uint32_t cue = 0, labelled = 0;
    auto u32At = [&](std::size_t at) {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    for (std::size_t i = 0; size >= 4 && i <= size - 4; ++i) {
        const bool fits = i + 20 <= size;
        if (bytes[i] == 'c' && bytes[i + 1] == 'u' && bytes[i + 2] == 'e') {
            if (fits) {
                cue = u32At(i + 16);
                haveCue = true;
            }
        } else if (bytes[i] == 'a' && bytes[i + 1] == 'd' && bytes[i + 2] == 't' &&
                   bytes[i + 3] == 'l') {
            if (fits) labelled = u32At(i + 16);
        }
    }
    // A cue at sample 0 is a loop over the whole labelled length.
    if (!haveCue || labelled == 0) return false;
    *start = cue;
    *length = labelled;
    return true;
}

bool StreamingSoundPlayer::Open(const std::shared_ptr<ISound>& device, const std::string& name,
                                bool loop) {
    // Music comes from the mounted packages only (a plain file while none is mounted).
    const PackageSet* packages = PackageSet::GetCurrent();
    auto music = OpenSoundStream(name, packages);
    auto loopFile = loop ? OpenSoundStream(LoopFileName(name), packages) : nullptr;
    return Open(device, std::move(music), std::move(loopFile), loop);
}

bool StreamingSoundPlayer::Open(const std::shared_ptr<ISound>& device,
                                std::unique_ptr<SoundStream> music,
                                std::unique_ptr<SoundStream> loopFile, bool loop) {
    device_ = device;
    Core& core = *core_;
    {
        std::lock_guard guard(core.lock);
        // A new piece starts over: nothing of the previous one's ring or loop carries over.
        core.holder = EmptyBufferHolder();
        core.Reset();
        if (!device || !core.decoder.Open(std::move(music))) return false;
        core.holder =
            device->CreateStreamBuffer(kRingBytes, core.decoder.GetRate(),
                                       static_cast<std::uint32_t>(core.decoder.GetChannels()));
        if (!core.Buffer()) {
            core.decoder.Close();
            return false;
        }
        if (loop) {
            core.looped = true;
            std::vector<std::uint8_t> bytes;
            if (loopFile && loopFile->GetSize() > 0) {
                bytes.resize(loopFile->GetSize());
                if (!loopFile->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())))
                    bytes.clear();
            }
            std::uint32_t start = 0, length = 0;
            if (ReadLoopPoints(bytes.data(), bytes.size(), &start, &length)) {
                const double rate = core.decoder.GetRate();
                const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
                core.hasLoopRegion = true;
                core.loopStartFrame = start;
                core.loopEndFrame = static_cast<std::int64_t>(end);
                core.loopStart = start / rate;
                core.loopEnd = static_cast<double>(end) / rate;
            }
        }
        core.ServiceLocked();
    }
    core.ApplyVolume();

    if (!service_.connected()) {
        service_ = device->GetUpdateSignal().connect_extended(
            [core = core_](const boost::signals2::connection& self) {
                if (!core->Service()) self.disconnect();
            });
    }
    return true;
}

void StreamingSoundPlayer::Play() {
    BufferHolder holder = GetHolder();
    if (holder->Get()) holder->Get()->Play(0, 0, port::sound::DSBPLAY_LOOPING);
}

void StreamingSoundPlayer::Stop() {
    BufferHolder holder = GetHolder();
    if (holder->Get()) holder->Get()->Stop();
}

BufferHolder StreamingSoundPlayer::GetHolder() const {
    std::lock_guard guard(core_->lock);
    return core_->holder;
}

void StreamingSoundPlayer::SetPos(std::uint32_t milliseconds) {
    Core& core = *core_;
    std::lock_guard guard(core.lock);
    SoundBuffer* buffer = core.Buffer();
    if (!buffer) return;
    double t = milliseconds * 0.001;
    if (core.hasLoopRegion && t >= core.loopEnd)
        t = std::fmod(t - core.loopStart, core.loopEnd - core.loopStart) + core.loopStart;
    core.decoder.TimeSeek(t);

    const std::uint32_t offset = core.nextFill;
    core.exhausted = false;
    const std::uint32_t got = core.FillBlock(offset);
    core.lastFill = offset;
    buffer->SetCurrentPosition(offset);
    core.nextFill = (offset + Core::kBlock) % Core::kRing;
    if (got < Core::kBlock) core.MarkExhausted(offset + got, offset);
}

float StreamingSoundPlayer::GetPos() {
    Core& core = *core_;
    // The decoder is not safe to ask while the service decodes on the sound thread.
    std::lock_guard guard(core.lock);
    SoundBuffer* buffer = core.Buffer();
    if (!buffer) return 0.0f;
    std::uint32_t play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    const std::uint32_t ahead = Core::Distance(play, core.nextFill);
    const double bytesPerSecond = 2.0 * core.decoder.GetChannels() * core.decoder.GetRate();
    const double position = core.decoder.TimeTell() - ahead / bytesPerSecond;
    return position > 0.0 ? static_cast<float>(position) : 0.0f;
}

float StreamingSoundPlayer::GetVolume() {
    return core_->volume * core_->parentVolume;
}

void StreamingSoundPlayer::SetVolume(float volume) {
    core_->volume = ClampVolume(volume);
    core_->ApplyVolume();
}

void StreamingSoundPlayer::SetParentVolume(float volume) {
    core_->parentVolume = ClampVolume(volume);
    core_->ApplyVolume();
}

void StreamingSoundPlayer::Fade(float volume, std::uint32_t milliseconds, float curve) {
    fade_.disconnect();
    if (milliseconds == 0) {
        SetVolume(volume);
        return;
    }
    if (!device_ || !GetHolder()->Get()) return;
    const VolumeFade fade(core_->volume, volume, milliseconds, curve, device_->Now());
    std::weak_ptr<ISound> device = device_;
    fade_ = device_->GetUpdateSignal().connect_extended(
        [core = core_, fade, device](const boost::signals2::connection& self) {
            auto sound = device.lock();
            if (!sound) return;
            bool finished = false;
            core->volume = fade.At(sound->Now(), &finished);
            core->ApplyVolume();
            if (finished) self.disconnect();
        });
}

void StreamingSoundPlayer::FadeOut(std::uint32_t milliseconds, std::function<void()> completion,
                                   float curve) {
    fade_.disconnect();
    auto stop = [](Core& core) {
        core.volume = 0.0f;
        core.ApplyVolume();
        std::lock_guard guard(core.lock);
        if (core.Buffer()) core.Buffer()->Stop();
    };
    if (milliseconds == 0) {
        // Silent before the completion runs, as at the end of a fade.
        core_->volume = 0.0f;
        core_->ApplyVolume();
        if (completion) completion();
        stop(*core_);
        return;
    }
    if (!device_ || !GetHolder()->Get()) return;
    const VolumeFade fade(core_->volume, 0.0f, milliseconds, curve, device_->Now());
    std::weak_ptr<ISound> device = device_;
    fade_ = device_->GetUpdateSignal().connect_extended(
        [core = core_, fade, device, completion = std::move(completion),
         stop](const boost::signals2::connection& self) {
            auto sound = device.lock();
            if (!sound) return;
            bool finished = false;
            core->volume = fade.At(sound->Now(), &finished);
            core->ApplyVolume();
            if (!finished) return;
            if (completion) completion();
            stop(*core);
            self.disconnect();
        });
}

} // namespace VL4
