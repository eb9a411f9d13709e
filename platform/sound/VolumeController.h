#pragma once

// A volume group: its volume times its parent volume is the parent volume of every member.
// Groups nest; members are held weakly and drop out when they are destroyed.

#include "platform/sound/ISound.h"
#include "platform/sound/IVolume.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <memory>

namespace VL4 {

class VolumeController : public IVolume {
public:
    explicit VolumeController(std::shared_ptr<ISound> device);
    ~VolumeController() override;

    float GetVolume() override;
    void SetVolume(float volume) override;
    void SetParentVolume(float volume) override;

    // Refused (false) for a null member and for a group that would then contain itself.
    bool Add(const std::shared_ptr<IVolume>& member);
    // Moves the own volume to `target` over `milliseconds` on the device's update signal,
    // replacing a running fade.
    void Fade(float target, float curve, std::uint32_t milliseconds);

    // Members still alive after pruning the destroyed ones.
    std::size_t GetMemberCount();

private:
    struct State;
    bool Reaches(const IVolume* target);

    std::shared_ptr<ISound> device_;
    boost::signals2::scoped_connection fade_;
    std::shared_ptr<State> state_;
};

} // namespace VL4
