#pragma once

// The volume of every player and volume group: its own volume times the volume handed down by
// its group; the product becomes the buffer's attenuation.

#include <cstdint>

namespace VL4 {

class IVolume {
public:
    virtual ~IVolume() = default;
    virtual float GetVolume() = 0; // own volume × parent volume
    virtual void SetVolume(float volume) = 0;
    virtual void SetParentVolume(float volume) = 0;
};

// Into 0..1; a value that is not a number reads as full volume.
float ClampVolume(float volume);

// A volume 0..1 as attenuation in hundredths of a decibel: -10000 up to 0.002 (and for anything
// that is not a number), log10(v) × 3322 truncated above, 0 from 1 up. Halving is about -1000.
std::int32_t VolumeToAttenuation(float volume);

} // namespace VL4
