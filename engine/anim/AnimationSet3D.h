#pragma once
// A table of 3D animations by id, each a mesh and a take (either may be missing). Controllers
// and their players hold what they play, so clearing or reloading the set never disturbs them.
// Background loads read the files on a worker and enter them on the game thread.
#include "engine/system/Object.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace VL4 {
class _Mesh;
class _Take;
class IGraphics;
} // namespace VL4

namespace Tarn {

class AnimationSet3D : public Object, public std::enable_shared_from_this<AnimationSet3D> {
public:
    struct Entry {
        std::shared_ptr<VL4::_Mesh> mesh;
        std::shared_ptr<VL4::_Take> take;
    };
    // A file name, or none: no file of that kind is loaded.
    using Name = std::optional<std::string>;

    // Made from a script: the System is the VM's.
    explicit AnimationSet3D(HSQUIRRELVM vm);
    // Made by native code for a System (null: nothing loads).
    explicit AnimationSet3D(ISystem* owner = nullptr);
    ~AnimationSet3D() override;
    AnimationSet3D(const AnimationSet3D&) = delete;
    AnimationSet3D& operator=(const AnimationSet3D&) = delete;

    void Clear();
    // Loads the named files; when either loads, the entry for id gets both (a part not named
    // or not loaded becomes empty) and the answer is true. Otherwise false, the set unchanged.
    bool LoadEntry(std::int32_t id, const Name& mesh, const Name& take);
    // LoadEntry on a worker, entered on the game thread in the update after, before the
    // callback gets the outcome (1 or 0). False, with nothing started, when there is no mesh
    // name or no System to load with.
    bool LoadBackground(std::int32_t id, const Name& mesh, const Name& take,
                        Sqrat::Object callback);

    // The entry for id, or null.
    const Entry* Find(std::int32_t id) const;

    std::map<std::int32_t, Entry> entries;

private:
    // The files alone, touching nothing of the set (any thread); false when neither loads.
    static bool Read(VL4::IGraphics* graphics, const Name& mesh, const Name& take, Entry& out);
    // For a set made from a script, the System while it still serves scripts.
    ISystem* Services() const { return scriptMade_ ? LiveSystem() : system; }

    bool scriptMade_ = false;
};

} // namespace Tarn
