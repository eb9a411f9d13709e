#pragma once
// One take of a motion, whatever kind of animation set holds it.
namespace Tarn {

class IAnimationTake {
public:
    enum Type : int { Actor2D = 1, BM = 3 };

    virtual int GetType() const = 0;
    virtual ~IAnimationTake() = default;
};

} // namespace Tarn
