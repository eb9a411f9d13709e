/*
 * Keeps a ring of an animation controller's past poses and draws them as a fading trail. Update
 * records one pose per call while the weakly held controller lives and removes one per call once
 * it is gone; Draw reads the ring from oldest to newest. Init swaps in a ring of another size,
 * keeping the newest poses that fit.
 */
#include "engine/actor/Afterimage.h"

#include "engine/actor/AddOnDrawer.h"
#include "engine/anim/AnimationController2D.h"
#include "engine/anim/AnimationKeyFrame.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"

#include <algorithm>
#include <new>

namespace Tarn {

Afterimage::Afterimage(HSQUIRRELVM vm) : Object(vm) {}

Afterimage::~Afterimage() {
    renderConnection.disconnect();
    poses_.clear();
}

void Afterimage::Init(const std::shared_ptr<AnimationController2D>& target,
                      std::int32_t ringCapacity, std::int32_t drawInterval) {
    if (!target) return;
    const std::size_t slots = ringCapacity > 0 ? std::size_t(ringCapacity) : 0;
    const std::size_t kept = std::min(size_, slots);
    // Built aside, so a failed allocation returns with the trail unchanged.
    std::vector<Pose> ring;
    try {
        ring.resize(slots);
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    // Moves the newest poses over, oldest first. With 8 slots, oldest_ 3, size_ 5 and kept 3, it
    // reads slots 5, 6 and 7.
    for (std::size_t i = 0; i < kept; ++i)
        ring[i] = std::move(poses_[(oldest_ + size_ - kept + i) % poses_.size()]);
    poses_ = std::move(ring);
    oldest_ = 0;
    size_ = kept;
    controller = target;
    animationSet = target->set;
    capacity = ringCapacity;
    interval = drawInterval;
}

void Afterimage::Update() {
    const std::shared_ptr<AnimationController2D> c = controller.lock();
    if (!c) {
        if (size_ > 0) {
            poses_[oldest_] = Pose{};
            oldest_ = (oldest_ + 1) % poses_.size();
            --size_;
        }
        return;
    }
    // A capacity of 0 or less leaves no slots, and the modulo below would divide by zero.
    if (poses_.empty()) return;
    std::size_t at;
    if (size_ < poses_.size()) {
        at = (oldest_ + size_) % poses_.size();
        ++size_;
    } else {
        // When full, the oldest slot is reused: with 4 slots and oldest_ 3, slot 3 is written and
        // oldest_ wraps to 0.
        at = oldest_;
        oldest_ = (oldest_ + 1) % poses_.size();
    }
    Pose& pose = poses_[at];
    c->GetWorldTransform(pose.world.data());
    pose.frame = c->GetKeyFrame();
    pose.set = c->set;
}

void Afterimage::ConnectRenderSlot(Renderer::CommandSlot* slot, int order) {
    ConnectAddOnDrawer(*this, slot, order);
}

void Afterimage::Draw() {
    const std::size_t n = size_;
    if (n == 0) return;
    ISystem* live = LiveSystem();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return;
    // An interval below 1 draws every pose.
    const std::size_t every = interval > 0 ? std::size_t(interval) : 1;
    // Starting at the remainder makes the last drawn pose n - every. With n 10 and every 4, poses
    // 2 and 6 are drawn at 0.2 and 0.6 of alpha; with every above n, none is.
    for (std::size_t i = n % every; i < n; i += every) {
        const Pose& pose = PoseAt(i);
        if (!pose.frame || !pose.frame->layers) continue;
        const float tint[4] = {red, green, blue, alpha * float(i) / float(n)};
        context->SetPixelColor(1, tint);
        for (int j = 0; j < pose.frame->layerCount; ++j)
            if (IAnimationLayer* layer = pose.frame->layers[j])
                layer->Draw(*context, pose.world.data());
    }
}

} // namespace Tarn
