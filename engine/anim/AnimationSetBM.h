#pragma once
// A table of particle effects by id. Every load adds a take data that stays as long as the set,
// so an id loaded twice keeps both; the id names the latest. Background loads fill their take
// data on the game thread, so nothing a worker does ever touches the set.
#include "engine/anim/AnimationBMTakeData.h"
#include "engine/system/Object.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tarn {

class IBM;

class AnimationSetBM : public Object, public std::enable_shared_from_this<AnimationSetBM> {
public:
    // Made from a script: the System is the VM's.
    explicit AnimationSetBM(HSQUIRRELVM vm);
    // Made by native code for a System (null: nothing loads).
    explicit AnimationSetBM(ISystem* owner = nullptr);
    ~AnimationSetBM() override;
    AnimationSetBM(const AnimationSetBM&) = delete;
    AnimationSetBM& operator=(const AnimationSetBM&) = delete;

    // The binary through the effect adapter's cache; false, with the set unchanged, when it
    // cannot be loaded.
    bool Load(std::int32_t id, const std::string& name);
    // Points id at a new empty take data now; the binary loads on a worker and reaches that
    // take data on the game thread, in the update after, before the callback gets the outcome
    // (1 or 0). False, with the callback not called, when there is no System to load with.
    bool LoadBackground(std::int32_t id, const std::string& name, Sqrat::Object callback);

    // The take data id names, or null.
    AnimationBMTakeData* Find(std::int32_t id) const;

    // In creation order.
    std::vector<std::unique_ptr<AnimationBMTakeData>> takes;
    std::map<std::int32_t, AnimationBMTakeData*> entries;

private:
    // The System to load with: for a set made from a script, the System while it still serves
    // scripts; for one made by native code, the System it was given.
    ISystem* Services() const { return scriptMade_ ? LiveSystem() : system; }
    IBM* Adapter() const;
    AnimationBMTakeData* Append(std::int32_t id);

    bool scriptMade_ = false;
};

} // namespace Tarn
