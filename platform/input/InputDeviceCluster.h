#pragma once

#include "platform/input/InputDeviceBase.h"

#include <vector>

namespace VL4 {

// Merges the states of several logical devices into one, so that any of them can drive
// the same menu. Members are not owned: whoever adds a member removes it before the
// member goes away.
class InputDeviceCluster : public InputDeviceBase {
public:
    void Update() override;
    int GetLastDevice() override;
    void WaitButtonUp() override;
    void Poll() override;

    // Appends a member; false (nothing added) for null, for this cluster itself and for a
    // cluster that already reaches this one through its members, since calls that go down
    // to the members would then come round for ever.
    bool AddMember(IInputDevice* device);
    void RemoveMember(IInputDevice* device);
    void ClearMembers();
    size_t GetMemberCount() const { return members_.size(); }
    IInputDevice* GetMember(size_t index) const {
        return index < members_.size() ? members_[index] : nullptr;
    }

private:
    // Whether target is this cluster or lies below it, through members of members.
    bool Reaches(const IInputDevice* target) const;

    std::vector<IInputDevice*> members_;
    int lastDevice_ = -2;
};

} // namespace VL4
