/*
 * Plays a sound effect from one device buffer that holds it whole. Open asks the device for the
 * buffer and, when none comes, opens the file a second time only to find the reason to report. The
 * other calls go through the current holder and do nothing to the device while it has no buffer.
 * Own and parent volume are kept as factors apart from the buffer, so they can be set before a
 * sound is opened.
 */
#include "platform/sound/SoundPlayer.h"

#include "platform/files/FailureReport.h"
#include "platform/files/SeekOrigin.h"
#include "platform/sound/DSound8.h"
#include "platform/sound/Ogg.h"
#include "platform/sound/SoundStream.h"
#include "platform/sound/WaveData.h"
#include "port/sound/SoundDevice.h"

#include <cerrno>

namespace VL4 {
namespace {

// Why a sound effect gave no buffer: its file, its content or the device.
std::string WhyUnopened(const std::shared_ptr<ISound>& device, const std::string& name,
                        const PackageSet* packages) {
    // The failed load gave only an empty holder, so the content is tried again here, first as a
    // wave and then as Ogg. Content that passes leaves the device as the reason.
    std::unique_ptr<SoundStream> stream = OpenSoundStream(name, packages);
    if (!stream) return OpenFailureSayingMissing("the sound cannot be opened", errno);
    const char* noBuffer = device ? "the sound device made no buffer for the sound"
                                  : "the sound cannot be played: there is no sound device";
    WaveData wave;
    if (wave.Load(*stream)) {
        const std::string refusal = port::sound::BufferFormatRefusal(wave.format);
        if (refusal.empty()) return noBuffer;
        return "is a wave that cannot be played: " + refusal +
               " (only PCM, format tag 1, of 8 or 16 bits, 1 or 2 channels and 100 to 200000 Hz "
               "can be played)";
    }
    if (!wave.refusal.empty()) return wave.refusal;
    Ogg ogg;
    // The wave attempt has moved the read position, and the Ogg headers start at byte 0.
    if (stream->Seek(0, kSeekBegin) == 0 && ogg.Open(std::move(stream))) {
        const std::string refusal = DSound8::OggSoundRefusal(ogg);
        return refusal.empty() ? noBuffer : refusal;
    }
    if (!ogg.Refusal().empty()) return ogg.Refusal();
    return "is not a sound that can be played (a RIFF wave or Ogg Vorbis file)";
}

} // namespace

bool SoundPlayer::Open(const std::shared_ptr<ISound>& device, const std::string& name,
                       const PackageSet* packages) {
    device_ = device;
    SetHolder(device ? device->LoadBuffer(name, packages) : EmptyBufferHolder());
    if (!GetHolder()->Get()) {
        ReportFailure(name, WhyUnopened(device, name, packages));
        return false;
    }
    // Volumes set earlier had no buffer to act on, or acted on the one just replaced.
    ApplyVolume();
    return true;
}

void SoundPlayer::Play(bool rewind) {
    BufferHolder holder = GetHolder();
    if (!holder->Get()) return;
    if (rewind) holder->Get()->SetCurrentPosition(0);
    holder->Get()->Play(0, 0, 0);
}

void SoundPlayer::Stop() {
    BufferHolder holder = GetHolder();
    if (holder->Get()) holder->Get()->Stop();
}

void SoundPlayer::SetPos(std::uint32_t offset) {
    BufferHolder holder = GetHolder();
    if (holder->Get()) holder->Get()->SetCurrentPosition(offset);
}

float SoundPlayer::GetVolume() {
    // 0.5 under a parent at 0.5 gives 0.25, which ApplyVolume turns into an attenuation.
    return volume_ * parentVolume_;
}

void SoundPlayer::SetVolume(float volume) {
    volume_ = ClampVolume(volume);
    ApplyVolume();
}

void SoundPlayer::SetParentVolume(float volume) {
    parentVolume_ = ClampVolume(volume);
    ApplyVolume();
}

void SoundPlayer::ApplyVolume() {
    BufferHolder holder = GetHolder();
    if (holder->Get()) holder->Get()->SetVolume(VolumeToAttenuation(GetVolume()));
}

} // namespace VL4
