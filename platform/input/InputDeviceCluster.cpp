/*
 * Combines the records of several devices into one by taking the strongest value for each input.
 * Poll reads the members' records as they stand and does not update them, so members are updated
 * before the cluster. lastDevice_ holds the device behind the last counter taken and keeps it
 * through polls in which nothing is pressed.
 */
#include "platform/input/InputDeviceCluster.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace VL4 {
namespace {

// Magnitude of a counter without overflow at the smallest 32-bit value.
int64_t Magnitude(int32_t value) {
    return std::llabs(static_cast<int64_t>(value));
}

// Merges one member's direction into the cluster's: the stronger counter wins and clears the
// release value; a member's release value is kept only while the cluster's direction rests.
// True when the member's counter was taken.
bool MergeDirection(int32_t& counter, int32_t& release, int32_t memberCounter,
                    int32_t memberRelease) {
    // Compared by size because the sign carries the direction: -5 beats 3 and is taken with its
    // sign. On a tie the member added earlier keeps its place.
    if (Magnitude(memberCounter) > Magnitude(counter)) {
        counter = memberCounter;
        release = 0;
        return true;
    }
    if (counter == 0 && memberRelease != 0) release = memberRelease;
    return false;
}

} // namespace

void InputDeviceCluster::Update() {
    update_(&state_);
}

int InputDeviceCluster::GetLastDevice() {
    return lastDevice_;
}

void InputDeviceCluster::WaitButtonUp() {
    // Only the members change; the cluster's own record shows the effect after the next Poll.
    for (IInputDevice* member : members_)
        member->WaitButtonUp();
}

void InputDeviceCluster::Poll() {
    // Starting from an empty record keeps inputs of removed members or earlier polls from
    // lingering.
    state_ = INPUTDEVICESTATE{};
    for (IInputDevice* member : members_) {
        const INPUTDEVICESTATE& s = *member->GetState();
        if (MergeDirection(state_.x, state_.xr, s.x, s.xr)) lastDevice_ = member->GetLastDevice();
        if (MergeDirection(state_.y, state_.yr, s.y, s.yr)) lastDevice_ = member->GetLastDevice();
        for (int k = 0; k < 12; ++k) {
            const int32_t counter = s.*StateButtons[k];
            const int32_t release = s.*StateReleases[k];
            // Signed comparison from a start of 0, so only positive counters are taken: 4 and 9
            // give 9, while the INT32_MIN left by WaitButtonUp counts as not pressed.
            if (counter > state_.*StateButtons[k]) {
                state_.*StateButtons[k] = counter;
                state_.*StateReleases[k] = 0;
                lastDevice_ = member->GetLastDevice();
            } else if (state_.*StateButtons[k] == 0 && release != 0) {
                // A release value shows only while no member so far holds the button; a later
                // member that holds it sets the value back to 0.
                state_.*StateReleases[k] = release;
            }
        }
        const auto stronger = [](float& mine, float theirs) {
            // The larger deflection wins with its sign: -0.8 replaces 0.5.
            if (std::fabs(theirs) > std::fabs(mine)) mine = theirs;
        };
        stronger(state_.ax, s.ax);
        stronger(state_.ay, s.ay);
        for (int i = 0; i < 4; ++i)
            stronger(state_.rotate[i], s.rotate[i]);
    }
}

bool InputDeviceCluster::Reaches(const IInputDevice* target) const {
    std::vector<const InputDeviceCluster*> pending{this};
    std::vector<const InputDeviceCluster*> seen;
    while (!pending.empty()) {
        const InputDeviceCluster* cluster = pending.back();
        pending.pop_back();
        if (cluster == target) return true;
        // A cluster can be reached by more than one path; expanding it once is enough and keeps
        // the search finite.
        if (std::find(seen.begin(), seen.end(), cluster) != seen.end()) continue;
        seen.push_back(cluster);
        for (IInputDevice* member : cluster->members_) {
            if (member == target) return true;
            if (auto* inner = dynamic_cast<const InputDeviceCluster*>(member))
                pending.push_back(inner);
        }
    }
    return false;
}

bool InputDeviceCluster::AddMember(IInputDevice* device) {
    if (!device) return false;
    // The new member must not lead back here. After a.AddMember(&b), b.AddMember(&a) finds b below
    // a and returns false. Plain devices fail the cast and skip the search.
    if (auto* cluster = dynamic_cast<InputDeviceCluster*>(device);
        cluster && cluster->Reaches(this))
        return false;
    members_.push_back(device);
    return true;
}

void InputDeviceCluster::RemoveMember(IInputDevice* device) {
    // Nothing stops a device from being added twice, and this removes every occurrence. The order
    // of the others, which decides ties in Poll, stays.
    members_.erase(std::remove(members_.begin(), members_.end(), device), members_.end());
}

void InputDeviceCluster::ClearMembers() {
    members_.clear();
}

} // namespace VL4
