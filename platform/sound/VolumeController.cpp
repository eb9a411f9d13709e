#include "platform/sound/VolumeController.h"

#include "platform/sound/VolumeFade.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace VL4 {

// What the group shares with its fade slot, so a fade running on the sound thread never sees a
// destroyed group.
struct VolumeController::State {
    std::atomic<float> volume{1.0f};
    std::atomic<float> parentVolume{1.0f};
    std::mutex mutex;
    std::vector<std::weak_ptr<IVolume>> members;

    // Members alive now, in the order they were added; the dead ones are forgotten.
    std::vector<std::shared_ptr<IVolume>> Live() {
        std::vector<std::shared_ptr<IVolume>> live;
        std::lock_guard lock(mutex);
        live.reserve(members.size());
        std::erase_if(members, [&](const std::weak_ptr<IVolume>& w) {
            auto m = w.lock();
            if (!m) return true;
            live.push_back(std::move(m));
            return false;
        });
        return live;
    }

    void UpdateMembers() {
        // Called without the lock held: a member may be a group that takes its own.
        const float v = volume * parentVolume;
        for (auto& m : Live())
            m->SetParentVolume(v);
    }
};

VolumeController::VolumeController(std::shared_ptr<ISound> device)
    : device_(std::move(device)), state_(std::make_shared<State>()) {}

VolumeController::~VolumeController() = default;

float VolumeController::GetVolume() {
    return state_->volume * state_->parentVolume;
}

void VolumeController::SetVolume(float volume) {
    state_->volume = ClampVolume(volume);
    state_->UpdateMembers();
}

void VolumeController::SetParentVolume(float volume) {
    state_->parentVolume = ClampVolume(volume);
    state_->UpdateMembers();
}

bool VolumeController::Reaches(const IVolume* target) {
    std::vector<VolumeController*> pending{this};
    std::vector<const VolumeController*> seen;
    while (!pending.empty()) {
        VolumeController* group = pending.back();
        pending.pop_back();
        if (group == target) return true;
        if (std::find(seen.begin(), seen.end(), group) != seen.end()) continue;
        seen.push_back(group);
        for (auto& m : group->state_->Live()) {
            if (m.get() == target) return true;
            if (auto* g = dynamic_cast<VolumeController*>(m.get())) pending.push_back(g);
        }
    }
    return false;
}

bool VolumeController::Add(const std::shared_ptr<IVolume>& member) {
    if (!member) return false;
    // A group inside itself would hand its volume round for ever.
    if (auto* group = dynamic_cast<VolumeController*>(member.get()); group && group->Reaches(this))
        return false;
    member->SetParentVolume(GetVolume());
    std::lock_guard lock(state_->mutex);
    state_->members.push_back(member);
    return true;
}

void VolumeController::Fade(float target, float curve, std::uint32_t milliseconds) {
    fade_.disconnect();
    if (!device_) return;
    const VolumeFade fade(state_->volume, target, milliseconds, curve, device_->Now());
    fade_ = fade.Run(device_, [state = state_](float volume, bool) {
        state->volume = volume;
        state->UpdateMembers();
    });
}

std::size_t VolumeController::GetMemberCount() {
    return state_->Live().size();
}

} // namespace VL4
