#pragma once
// The reader of 2D animation data files (versions 10 to 16; later versions read as 16). It
// builds into a staging part and treats the file as untrusted: every count is bounded by the
// bytes that remain, and a short read, a count outside its range or a box list past its
// capacity refuses the whole file. Index fields that miss their tables are lenient: the layer
// gets no texture, the effect layer no binary, and a record of an unknown shape builds nothing.
#include "engine/anim/MaskSpriteLayerData.h"

#include <vector>

namespace Tarn {

class ISystem;
struct AnimationStaging2D;

class AnimationFileReader {
public:
    static constexpr int kOldestVersion = 10;
    static constexpr int kNewestVersion = 16;

    // system gives the devices (null: no textures, effects or programs); maskBinders is the
    // table of the set the part will be committed to, which mask layers look up when drawing.
    AnimationFileReader(ISystem* system, const std::vector<MaskBinder>* maskBinders)
        : system_(system), maskBinders_(maskBinders) {}

    // False when the file cannot be opened, its version is below 10, or it is damaged; part
    // then holds nothing that matters (the caller drops it).
    bool Read(const char* path, const char* palette, AnimationStaging2D& part);

private:
    ISystem* system_;
    const std::vector<MaskBinder>* maskBinders_;
};

} // namespace Tarn
