/*
 * Plays Ogg Vorbis music through a ring buffer that is refilled while it sounds. Open makes the
 * ring in the decoder's format, fills its first block and connects a slot to the device's update
 * signal; from then on a firing lets the core fill more or stop at the end. Decoder, ring and fill
 * positions sit in the core under its lock, because the caller and the sound thread both use them.
 * The slots hold the core, not the player, so one still running while the player is destroyed
 * keeps valid state.
 */
#include "platform/sound/StreamingSoundPlayer.h"

#include "platform/files/FailureReport.h"
#include "platform/files/PackageSet.h"
#include "platform/sound/LoopFile.h"
#include "platform/sound/StreamingSoundPlayerCore.h"
#include "platform/sound/VolumeFade.h"

#include <cerrno>
#include <cmath>

namespace VL4 {

using port::sound::SoundBuffer;

StreamingSoundPlayer::StreamingSoundPlayer() : core_(std::make_shared<Core>()) {}

StreamingSoundPlayer::~StreamingSoundPlayer() {
    fade_.disconnect();
    service_.disconnect();
}

bool StreamingSoundPlayer::Open(const std::shared_ptr<ISound>& device, const std::string& name,
                                bool loop) {
    // Music comes from the mounted packages only (a plain file while none is mounted).
    const PackageSet* packages = PackageSet::GetCurrent();
    auto music = OpenSoundStream(name, packages);
    const bool found = music != nullptr;
    // Taken at once, since the calls that follow may change errno before the failure is reported.
    const int openError = found ? 0 : errno;
    // The decoder reads the music in pieces while it plays and seeks about in it: every byte
    // is checked before the first is used, rather than the last found wrong after the whole
    // piece was heard. One read of the file, at the time the decoder reads its end anyway.
    if (found && !music->CheckWhole()) {
        ReportFailure(name, "the music cannot be read"); // unless its bytes were refused, said
        // Returning here leaves the previous piece in place. A file that does not open goes on to
        // OpenStreams instead, which lets go of the previous ring first.
        return false;
    }
    auto loopFile = loop ? OpenSoundStream(LoopFileName(name), packages) : nullptr;
    std::string shortfall;
    const std::string refused =
        OpenStreams(device, std::move(music), std::move(loopFile), loop, &shortfall);
    if (!refused.empty())
        ReportFailure(name,
                      found ? refused
                            : OpenFailureSayingMissing("the music cannot be opened", openError));
    else if (!shortfall.empty())
        ReportFailure(name, shortfall);
    return refused.empty();
}

bool StreamingSoundPlayer::Open(const std::shared_ptr<ISound>& device,
                                std::unique_ptr<SoundStream> music,
                                std::unique_ptr<SoundStream> loopFile, bool loop) {
    return OpenStreams(device, std::move(music), std::move(loopFile), loop, nullptr).empty();
}

std::string StreamingSoundPlayer::OpenStreams(const std::shared_ptr<ISound>& device,
                                              std::unique_ptr<SoundStream> music,
                                              std::unique_ptr<SoundStream> loopFile, bool loop,
                                              std::string* shortfall) {
    device_ = device;
    Core& core = *core_;
    {
        std::lock_guard guard(core.lock);
        // A new piece starts over: nothing of the previous one's ring or loop carries over.
        core.holder = EmptyBufferHolder();
        core.Reset();
        if (!device) return "the music cannot be played: there is no sound device";
        if (!core.decoder.Open(std::move(music))) {
            if (!core.decoder.Refusal().empty()) return core.decoder.Refusal();
            return "is not music that can be played (an Ogg Vorbis file)";
        }
        if (shortfall) *shortfall = core.decoder.Shortfall();
        core.holder =
            device->CreateStreamBuffer(kRingBytes, core.decoder.GetRate(),
                                       static_cast<std::uint32_t>(core.decoder.GetChannels()));
        if (!core.Buffer()) {
            core.decoder.Close();
            return "the sound device made no buffer for the music";
        }
        if (loop) {
            core.reader.SetLooped(true);
            std::uint32_t start = 0, length = 0;
            if (ReadLoopPoints(loopFile.get(), &start, &length)) {
                const double rate = core.decoder.GetRate();
                // Widened before adding: 4000000000 + 1000000000 would wrap in 32 bits. The reader
                // takes the region in frames and SetPos works in seconds, so a start at frame
                // 441000 at 44100 Hz is also stored as 10.0.
                const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
                core.reader.SetLoopRegion(start, static_cast<std::int64_t>(end));
                core.loopStart = start / rate;
                core.loopEnd = static_cast<double>(end) / rate;
            }
        }
        // Puts the first block into the ring before Play can start it. The result is dropped: with
        // the cursors at 0 this pass fills block 0 and then finds the play cursor inside it, which
        // counts as falling behind only once the ring plays.
        core.ServiceLocked();
    }
    core.ApplyVolume();

    // A slot left from the previous piece serves this one too, as it holds the same core; a second
    // would run the service twice at each firing.
    if (!service_.connected()) {
        service_ = device->GetUpdateSignal().connect_extended(
            [core = core_](const boost::signals2::connection& self) {
                // False means the ring has no buffer or was stopped, so the slot removes itself
                // and the next Open connects a new one.
                if (!core->Service()) self.disconnect();
            });
    }
    return {};
}

void StreamingSoundPlayer::Play() {
    BufferHolder holder = GetHolder();
    // The ring has to wrap whether or not the music loops; at the end of the music ServiceLocked
    // stops it.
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
    // A loop from 10 to 40 seconds takes 75 to 15: 65 past the start, less two rounds of 30.
    if (core.reader.HasLoopRegion() && t >= core.loopEnd)
        t = std::fmod(t - core.loopStart, core.loopEnd - core.loopStart) + core.loopStart;
    core.decoder.TimeSeek(t);

    // The new sound goes into the block due to be filled next, and the cursor jumps there only
    // once it is decoded. What was decoded before the seek is skipped.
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
    // The decoder is ahead of the ear by what lies between the play cursor and the next fill. At
    // 44100 Hz stereo a second is 176400 bytes, so 32768 bytes ahead take about 0.19 seconds off.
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
    // Two fades at once would both write the volume.
    fade_.disconnect();
    if (milliseconds == 0) {
        SetVolume(volume);
        return;
    }
    if (!device_ || !GetHolder()->Get()) return;
    const VolumeFade fade(core_->volume, volume, milliseconds, curve, device_->Now());
    fade_ = fade.Run(device_, [core = core_](float stepVolume, bool) {
        core->volume = stepVolume;
        core->ApplyVolume();
    });
}

void StreamingSoundPlayer::FadeOut(std::uint32_t milliseconds, std::function<void()> completion,
                                   float curve) {
    fade_.disconnect();
    // Sets the volume to 0 once more because the completion runs before it and may have changed
    // it. The lock comes after ApplyVolume, which takes it itself.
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
    fade_ = fade.Run(device_, [core = core_, completion = std::move(completion),
                               stop](float stepVolume, bool finished) {
        core->volume = stepVolume;
        core->ApplyVolume();
        if (!finished) return;
        if (completion) completion();
        stop(*core);
    });
}

} // namespace VL4
