#pragma once
// A fading trail of past poses behind a 2D-animated actor: every update records the
// controller's current key frame with its world transform; a draw shows every interval-th
// recorded pose, oldest and faintest first. Once the controller has gone the trail shrinks by
// one pose per update. Draws through a command slot.
#include "engine/system/Object.h"

#include <boost/signals2/connection.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tarn {

class AnimationController2D;
class AnimationSet2D;
struct AnimationKeyFrame;

namespace Renderer {
class CommandSlot;
}

class Afterimage : public Object, public std::enable_shared_from_this<Afterimage> {
public:
    // One recorded pose. The set its key frame belongs to is held with it: the controller may
    // have been given another set, or gone, by the time the pose is drawn.
    struct Pose {
        std::array<float, 16> world{};
        AnimationKeyFrame* frame = nullptr;
        std::shared_ptr<AnimationSet2D> set;
    };

    explicit Afterimage(HSQUIRRELVM vm);
    ~Afterimage() override;
    Afterimage(const Afterimage&) = delete;
    Afterimage& operator=(const Afterimage&) = delete;

    // A null target leaves the object as it was. The ring is made anew with the capacity (none
    // for 0 or below), keeping the newest poses that fit; when that allocation fails nothing
    // changes.
    void Init(const std::shared_ptr<AnimationController2D>& target, std::int32_t ringCapacity,
              std::int32_t drawInterval);
    void Update();
    // Replaces the drawer connection; a null slot only disconnects. The drawer holds the object
    // weakly.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, int order);
    void Draw();

    // Recorded poses, and pose i counted from the oldest.
    std::size_t PoseCount() const { return size_; }
    const Pose& PoseAt(std::size_t i) const { return poses_[(oldest_ + i) % poses_.size()]; }

    std::shared_ptr<AnimationSet2D> animationSet;
    boost::signals2::connection renderConnection;
    std::weak_ptr<AnimationController2D> controller;
    std::int32_t interval = 0;
    std::int32_t capacity = 0;
    float red = 1.0f, green = 1.0f, blue = 1.0f, alpha = 1.0f;

private:
    std::vector<Pose> poses_;
    std::size_t oldest_ = 0;
    std::size_t size_ = 0;
};

} // namespace Tarn
