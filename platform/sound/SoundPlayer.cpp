#include "platform/sound/SoundPlayer.h"

namespace VL4 {

bool SoundPlayer::Open(const std::shared_ptr<ISound>& device, const std::string& name,
                       const PackageSet* packages) {
    device_ = device;
    SetHolder(device ? device->LoadBuffer(name, packages) : EmptyBufferHolder());
    if (!GetHolder()->Get()) return false;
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
