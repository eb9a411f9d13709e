/*
 * Plays 2D motions from a shared set. A motion is a chain of takes, a take a row of key frames,
 * and Update moves time on in hundredths of a frame until the current key frame's end is reached.
 * NextKeyFrame then finds the key frame to show, wraps a looping take, or lets OnTakeEnd start the
 * next take or report the motion's end. A change of key frame rebuilds the collision boxes and
 * calls the collision hook; a change of take also remakes the effect instances. Hooks can call
 * back into the controller, so state is set before they run.
 */
#include "engine/anim/AnimationController2D.h"

#include "engine/anim/Actor2DTakeData.h"
#include "engine/anim/ActorCollisionData.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/BMLayerData.h"
#include "engine/anim/IAnimationLayer.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/effect/IBM.h"
#include "engine/effect/IBMEffect.h"
#include "engine/system/ISystem.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/gfx/Matrix4.h"

#include <algorithm>
#include <cstring>

namespace Tarn {

namespace {

// Animation time is a signed 32-bit count that wraps like the 32-bit arithmetic scripts were
// written against; computed unsigned so the wrap is defined.
std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
// Frames to hundredths: frame 12 is time 1200.
std::int32_t WrapTimes100(std::int32_t frame) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(frame) * 100u);
}

// A missing take, a missing array and a negative count all come out as 0, so callers need only one
// range check.
int KeyFrameCount(const Actor2DTakeData* take) {
    return take && take->keyFrames && take->keyFrameCount > 0 ? take->keyFrameCount : 0;
}

// A take wraps only when it loops and has a length to wrap by.
bool Wraps(const Actor2DTakeData& take) {
    return take.loop != 0 && take.length > 0;
}

// The first take of the motion that `take` belongs to.
Actor2DTakeData* FirstTake(Actor2DTakeData* take) {
    while (take->prev)
        take = take->prev;
    return take;
}

// The take `index` steps along `next`; a negative index steps nowhere. Null past the last take.
Actor2DTakeData* StepTakes(Actor2DTakeData* first, std::int32_t index) {
    Actor2DTakeData* take = first;
    for (std::int32_t i = 0; i < index && take; ++i)
        take = take->next;
    return take;
}

} // namespace

AnimationController2D::AnimationController2D(HSQUIRRELVM vm) : AnimationControllerBase(vm) {}

AnimationController2D::AnimationController2D(HSQUIRRELVM vm, void* ownerObject,
                                             std::shared_ptr<AnimationSet2D> played)
    : AnimationControllerBase(vm, ownerObject), set(std::move(played)) {}

AnimationController2D::AnimationController2D(ISystem* owningSystem, void* ownerObject,
                                             std::shared_ptr<AnimationSet2D> played)
    : AnimationControllerBase(owningSystem, ownerObject), set(std::move(played)) {}

AnimationController2D::~AnimationController2D() {
    // The effect instances were made from binaries that the set's layers hold, so they are
    // released before the controller lets go of the set.
    effects.clear();
    set.reset();
}

void AnimationController2D::Init(std::shared_ptr<AnimationSet2D> played) {
    // Null keeps the set already in place, so Init can also be called just to look the motion up
    // again. With no take playing there is nothing more to do, and the set waits for SetMotion.
    if (played) set = std::move(played);
    if (!take) return;
    Actor2DTakeData* first = set ? set->FindMotion(motion) : nullptr;
    if (!first) {
        take = nullptr;
        current = nullptr;
        effects.clear();
        return;
    }
    // Kept for comparison only. If the previous set has just been released, the take it points to
    // may be gone, so it must not be dereferenced.
    const Actor2DTakeData* before = take;
    take = first;
    // Another take means other effect layers: instances made for the old one must not be lent
    // to them.
    if (take != before) RebuildEffects();
    const int count = KeyFrameCount(take);
    // The key frame number carries over when the take found has it: 5 stays 5 in a take of 8 key
    // frames and becomes 0 in a take of 4.
    if (keyFrame < 0 || keyFrame >= count) keyFrame = 0;
    current = count > 0 ? &take->keyFrames[keyFrame] : nullptr;
    if (current) OnKeyFrameChanged();
}

void AnimationController2D::SetFilter(int value) {
    // Filter, technique and pass are kept in 8 bits, so 256 is stored as 0.
    filter = static_cast<std::uint8_t>(value);
}
int AnimationController2D::GetFilter() {
    return filter;
}
void AnimationController2D::SetTechnique(int value) {
    technique = static_cast<std::uint8_t>(value);
}
void AnimationController2D::SetPass(int value) {
    pass = static_cast<std::uint8_t>(value);
}
void AnimationController2D::SetColor(float alpha, float red, float green, float blue) {
    // The arguments start with alpha, but the array is red, green, blue, alpha; the accessors
    // below and the drawing code rely on that order.
    color = {red, green, blue, alpha};
}
const float* AnimationController2D::GetColor() {
    return color.data();
}
void AnimationController2D::SetRed(float value) {
    color[0] = value;
}
void AnimationController2D::SetGreen(float value) {
    color[1] = value;
}
void AnimationController2D::SetBlue(float value) {
    color[2] = value;
}
void AnimationController2D::SetAlpha(float value) {
    color[3] = value;
}
float AnimationController2D::GetRed() {
    return color[0];
}
float AnimationController2D::GetGreen() {
    return color[1];
}
float AnimationController2D::GetBlue() {
    return color[2];
}
float AnimationController2D::GetAlpha() {
    return color[3];
}

bool AnimationController2D::SetMotion(std::int32_t id, std::int32_t takeIndex) {
    Actor2DTakeData* first = set ? set->FindMotion(id) : nullptr;
    // Both the motion and the take are looked up before anything changes, so a false result leaves
    // the controller playing what it played.
    if (!first || !StepTakes(first, takeIndex)) return false;
    motion = id;
    // SetTake finds its starting point by walking back from the current take, so take has to lie
    // in the new motion before the call.
    take = first;
    return SetTake(takeIndex);
}

bool AnimationController2D::SetTake(std::int32_t index) {
    if (!take) return false;
    // The index counts from the motion's first take, not from the current one: with the third take
    // playing, index 1 selects the second. A negative index selects the first, and keyTake records
    // it as 0.
    Actor2DTakeData* first = FirstTake(take);
    Actor2DTakeData* target = StepTakes(first, index);
    if (!target) return false;
    keyTake = index > 0 ? index : 0;
    StartTake(target);
    return true;
}

void AnimationController2D::StartTake(Actor2DTakeData* started) {
    take = started;
    // Done before SetKeyFrame, which runs the collision hook: by then the instances already belong
    // to the new take.
    RebuildEffects();
    if (!SetKeyFrame(0)) {
        // A take without key frames: nothing to show and nothing to time.
        current = nullptr;
        keyFrame = 0;
        time = takeTime = 0;
    }
}

bool AnimationController2D::SetKeyFrame(std::int32_t index) {
    if (!take || index < 0 || index >= KeyFrameCount(take)) return false;
    current = &take->keyFrames[index];
    keyFrame = index;
    // Time jumps to where the key frame begins, the end of the one before: with ends 300 and 800,
    // key frame 1 starts at 300. The total time is reset along with the time in the take. The hook
    // comes last, when all fields agree.
    time = takeTime = index > 0 ? take->keyFrames[index - 1].end : 0;
    OnKeyFrameChanged();
    return true;
}

// Pointer arithmetic inside the take's array: take and current must be set, and current must point
// into this take.
int AnimationController2D::CurrentIndex() const {
    return static_cast<int>(current - take->keyFrames);
}

void AnimationController2D::SetFrame(std::int32_t frame) {
    if (!take) return;
    // Recorded even when no key frame is showing, so GetFrame still answers with it.
    time = WrapTimes100(frame);
    if (!current) return;
    const std::int32_t old = takeTime;
    if (take->length <= 0) {
        // Nothing to wrap by: the take stands at its start.
        takeTime = 0;
        if (CurrentIndex() != 0) {
            keyFrame = 0;
            current = &take->keyFrames[0];
            OnKeyFrameChanged();
        }
        return;
    }
    // The position wraps by the length whether or not the take loops: frame 25 in a take of length
    // 2000 gives time 2500 and takeTime 500.
    takeTime = time % take->length;
    int index = CurrentIndex();
    if (takeTime < old) {
        // Going back, the walk stops at the key frame whose start is not after takeTime. With ends
        // 300, 800 and 1200, moving from 900 to 100 leaves key frame 2 (start 800), then 1 (start
        // 300), and stops at 0. A move inside the same key frame does not rebuild the boxes or
        // call the hook.
        if (index > 0 && takeTime < take->keyFrames[index - 1].end) {
            do {
                --index;
            } while (index > 0 && takeTime < take->keyFrames[index - 1].end);
            keyFrame = index;
            current = &take->keyFrames[index];
            OnKeyFrameChanged();
        }
    } else if (takeTime >= current->end) {
        // Going forward uses the same walk as normal playback.
        NextKeyFrame();
    }
}

std::int32_t AnimationController2D::GetFrame() {
    // This is the running total, which is not wrapped when a take loops, so it can exceed the
    // take's own length.
    return time / 100;
}
void AnimationController2D::SetSpeed(std::int32_t value) {
    speed = value;
}
std::int32_t AnimationController2D::GetSpeed() {
    return speed;
}

void AnimationController2D::Update() {
    if (!current) return;
    // A speed of 100 is one frame per call. Both clocks advance together, but only takeTime is
    // wrapped at the end of a loop.
    time = WrapAdd(time, speed);
    takeTime = WrapAdd(takeTime, speed);
    // The end is exclusive: at speed 100 a key frame ending at 300 is left on the third update
    // from 0.
    if (takeTime >= current->end) NextKeyFrame();
}

void AnimationController2D::NextKeyFrame() {
    if (!take || !current) return;
    const int count = KeyFrameCount(take);
    int index = CurrentIndex();
    // Every key frame at most twice: once up to the end, once more after a wrap. Ends that do
    // not rise (damaged durations) could otherwise keep the walk going for ever.
    for (int steps = 0;; ++steps) {
        // One large step can pass several key frames. With ends 300 and 800 in a loop, takeTime
        // 850 on key frame 1 wraps to 50 and lands on key frame 0.
        if (index + 1 < count) {
            ++index;
        } else if (!Wraps(*take)) {
            // A take that does not wrap stays on its last key frame, which is stored before
            // OnTakeEnd because the hook may read it or start something else.
            keyFrame = index;
            current = &take->keyFrames[index];
            OnTakeEnd();
            return;
        } else {
            takeTime %= take->length;
            index = 0;
        }
        if (takeTime < take->keyFrames[index].end || steps > 2 * count) break;
    }
    keyFrame = index;
    current = &take->keyFrames[index];
    // Called once, for the key frame reached; those passed over on the way cause no rebuild and no
    // hook.
    OnKeyFrameChanged();
}

void AnimationController2D::OnTakeEnd() {
    // A hook may drop the controller's last owner; it stays until this returns.
    const std::shared_ptr<AnimationControllerBase> keep = weak_from_this().lock();
    const Actor2DTakeData* ended = take;
    // If the hook has moved the controller to another take, that choice stands, and going on to
    // the next take would skip it. The take is tested again below because the hook may also have
    // left none.
    if (CallHook(endTakeHook) && take != ended) return;
    if (take && take->next) {
        ++keyTake;
        // The next take starts at 0, and the time by which the old one overran is dropped:
        // reaching 820 in a take of 800 does not start the next at 20.
        StartTake(take->next);
    } else {
        // Called when no take follows. The controller stays on the last key frame and time keeps
        // running, so with a positive speed the next Update comes here again until the hook or its
        // owner starts something else.
        CallHook(endMotionHook);
    }
}

void AnimationController2D::OnKeyFrameChanged() {
    // The collision hook may drop the controller's last owner; it stays until this returns.
    const std::shared_ptr<AnimationControllerBase> keep = weak_from_this().lock();
    // The boxes must match the new key frame before the collision update uses them. BuildCollision
    // calls the hook itself, so the update sees whatever the hook has left.
    BuildCollision();
    UpdateCollision();
}

AnimationKeyFrame* AnimationController2D::GetKeyFrame() {
    return current;
}
const AnimationKeyFrame* AnimationController2D::GetKeyFrame() const {
    return current;
}

// 2D layers are built when loaded, so there is nothing to prepare; derived controllers that
// build layers late do it here.
std::int32_t AnimationController2D::PrepareKeyFrameLayers(AnimationKeyFrame* frame, std::int32_t) {
    return frame ? frame->layerCount : 0;
}

// Looks the key frame up by its numbers without touching what is playing, so layers can be
// prepared ahead. Numbers that lead nowhere are ignored.
void AnimationController2D::PrepareKeyFrame(std::int32_t motionId, std::int32_t takeIndex,
                                            std::int32_t keyFrameIndex, std::int32_t value) {
    Actor2DTakeData* first = set ? set->FindMotion(motionId) : nullptr;
    Actor2DTakeData* target = first ? StepTakes(first, takeIndex) : nullptr;
    if (!target || keyFrameIndex < 0 || keyFrameIndex >= KeyFrameCount(target)) return;
    PrepareKeyFrameLayers(&target->keyFrames[keyFrameIndex], value);
}

void AnimationController2D::GetWorldTransform(float* matrix) {
    std::memcpy(matrix, world.data(), sizeof(float) * 16);
}

std::int32_t AnimationController2D::GetFrameTotal() {
    // In hundredths of a frame, unlike GetFrame: a take of 8 frames returns 800.
    return take ? take->length : 0;
}

// This and the readers below answer 0 for a bad index and when nothing is playing, so scripts can
// ask without checking first.
std::int32_t AnimationController2D::GetTakeValue(std::int32_t index) {
    return take && (index == 0 || index == 1) ? take->values[index] : 0;
}
std::uint32_t AnimationController2D::GetFrameFlag(std::int32_t index) {
    return current && (index == 0 || index == 1) ? current->flags[index] : 0;
}
std::int32_t AnimationController2D::GetFrameValue(std::int32_t index) {
    return current && index >= 0 && index < 24 ? current->values[index] : 0;
}
std::int32_t AnimationController2D::GetPointX(std::int32_t index) {
    return current && index >= 0 && index < current->pointCount ? current->points[index].x : 0;
}
std::int32_t AnimationController2D::GetPointY(std::int32_t index) {
    return current && index >= 0 && index < current->pointCount ? current->points[index].y : 0;
}
void AnimationController2D::GetPoint(std::int32_t index, float& x, float& y) {
    x = float(GetPointX(index));
    y = float(GetPointY(index));
}

void AnimationController2D::SetWorldTransform(const float* matrix) {
    std::memcpy(world.data(), matrix, sizeof(float) * 16);
}

void AnimationController2D::RebuildEffects() {
    effects.clear();
    if (!take || take->effectLayerCount <= 0) return;
    // One slot per effect layer, in the same order, sized before the effect service is asked for.
    // A layer without a binary, or a missing service, leaves its slot null, and the users of the
    // slots allow for that.
    effects.resize(std::size_t(take->effectLayerCount));
    ISystem* live = Services();
    IBM* bm = live ? live->GetBM().get() : nullptr;
    if (!bm) return;
    for (int i = 0; i < take->effectLayerCount; ++i)
        if (BMLayerData* layer = EffectLayer(i); layer && layer->EffectBinary())
            effects[std::size_t(i)] = bm->CreateEffect(layer->EffectBinary());
}

BMLayerData* AnimationController2D::EffectLayer(int i) const {
    if (!set || !take || take->effectLayers < 0) return nullptr;
    // effectLayers is where the take's run of effect layers starts in the set's list: with a start
    // of 10, effect 2 is layer 12. A negative start, an index past the list, an empty entry and a
    // layer of another kind all give null.
    const std::size_t at = std::size_t(take->effectLayers) + std::size_t(i);
    if (at >= set->layers.size() || !set->layers[at]) return nullptr;
    IAnimationLayer* layer = set->layers[at];
    return layer->GetType() == IAnimationLayer::BM ? static_cast<BMLayerData*>(layer) : nullptr;
}

int AnimationController2D::EffectLayerLimit() const {
    if (!take || take->effectLayerCount <= 0) return 0;
    // The smaller of the two counts, so that one index can serve both the instances and the take's
    // layers.
    return std::min<int>(int(effects.size()), take->effectLayerCount);
}

void AnimationController2D::UpdateLayers() {
    const int limit = EffectLayerLimit();
    for (int i = 0; i < limit; ++i) {
        IBMEffect* effect = effects[std::size_t(i)].get();
        BMLayerData* layer = EffectLayer(i);
        if (!effect || !layer) continue;
        effect->SetColor(color[0], color[1], color[2], color[3]);
        // The result goes into a local array because the layer is shared by every controller
        // playing the set; its own matrix must stay unchanged.
        float placed[16];
        VL4::Matrix4::Multiply(layer->matrix, world.data(), placed);
        effect->SetMatrix(placed);
        // Effects are given a target time in frames, so takeTime 250 becomes 2.5. It comes from
        // the take's clock and therefore follows loops and jumps.
        effect->SetTargetTime(float(takeTime) * 0.01f);
    }
}

void AnimationController2D::DrawLayers(const float* matrix) {
    if (!current) return;
    ISystem* live = Services();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (!context) return;
    // Colour and filter belong to the controller, so they are set on the context before any layer
    // draws.
    context->SetPixelColor(1, color.data());
    context->SetTextureFilter(filter, 0);

    // The effect layers belong to the set and every controller playing it: they hold this
    // controller's instances only while it draws.
    const int limit = EffectLayerLimit();
    for (int i = 0; i < limit; ++i)
        if (BMLayerData* layer = EffectLayer(i)) layer->instance = effects[std::size_t(i)].get();
    // Layers are drawn in array order, which decides what covers what when they overlap.
    for (int i = 0; i < current->layerCount; ++i)
        if (IAnimationLayer* layer = current->layers[i]) layer->Draw(*context, matrix);
    // Taken back at once: a pointer left here could be drawn by another controller playing the
    // same set, or outlive the instance it points to.
    for (int i = 0; i < limit; ++i)
        if (BMLayerData* layer = EffectLayer(i)) layer->instance = nullptr;
}

void AnimationController2D::Render() {
    DrawLayers(world.data());
}

void AnimationController2D::DrawWithMatrix(const float* matrix) {
    float combined[16];
    // The given matrix is applied on top of the world transform for this draw only; world itself
    // is not changed, so DrawAt offsets do not add up.
    VL4::Matrix4::Multiply(world.data(), matrix, combined);
    DrawLayers(combined);
}

void AnimationController2D::DrawAt(float x, float y) {
    float translation[16];
    VL4::Matrix4::Translation(x, y, 0, translation);
    DrawWithMatrix(translation);
}

std::shared_ptr<VL4::D3D9Texture> AnimationController2D::GetTexture() {
    // Only the first layer is considered. If it is not a sprite the answer is null, even when a
    // later layer has a texture.
    if (!current || current->layerCount <= 0 || !current->layers[0]) return nullptr;
    IAnimationLayer* first = current->layers[0];
    if (first->GetType() != IAnimationLayer::Sprite) return nullptr;
    return static_cast<SpriteLayerData*>(first)->drawable.GetTexture();
}

// Collision objects of the key frame.

void AnimationController2D::SizeBoxes(ActorCollisionData& data, int box) {
    // Scaling acts on the box's offset and its size, not on its orientation: at scaling 2 an
    // offset of 10 becomes 20 and a half extent of 5 becomes 10.
    const CollisionBox& source = current->boxes[box];
    data.local.setBasis(source.transform.getBasis());
    data.local.setOrigin(source.transform.getOrigin() * collisionScaling);
    data.SetScaledSize(source.halfExtents.x(), source.halfExtents.y(), collisionScaling);
}

void AnimationController2D::BuildCollision() {
    if (!current) return;
    // Ranges as the loaders made them; damaged ends give empty ranges rather than reads outside.
    const int e2 = current->boxes ? std::max(0, int(current->boxEnd[2])) : 0;
    // The boxes lie in three consecutive runs: bodies up to boxEnd[0], world boxes up to
    // boxEnd[1], probes up to boxEnd[2]. Ends of 2, 3 and 5 mean bodies 0 and 1, world box 2,
    // probes 3 and 4.
    const int e0 = std::clamp(int(current->boxEnd[0]), 0, e2);
    const int e1 = std::clamp(int(current->boxEnd[1]), e0, e2);
    auto build = [&](std::vector<std::shared_ptr<ActorCollisionData>>& objects, std::int32_t& count,
                     int from, int to, const btTransform* parent) {
        const int n = to - from;
        count = n;
        // The lists only grow. A key frame with fewer boxes lowers the count and keeps the surplus
        // objects for later, so the count, not the vector's size, says how many are in use.
        while (objects.size() < std::size_t(n))
            objects.push_back(std::make_shared<ActorCollisionData>(
                owner, static_cast<std::uint16_t>(objects.size()), parent));
        for (int i = 0; i < n; ++i)
            SizeBoxes(*objects[std::size_t(i)], from + i);
    };
    // Bodies follow the plain transform, probes and world boxes the rotated one. The objects keep
    // the address of these members, so the controller must stay where it is in memory while they
    // exist.
    build(bodyObjects, bodyCount, 0, e0, &collisionTransform);
    build(probeObjects, probeCount, e1, e2, &rotatedCollisionTransform);
    build(worldObjects, worldCount, e0, e1, &rotatedCollisionTransform);
    // Runs last, when all three counts and every box in use match the key frame.
    CallHook(collisionChangedHook);
}

void AnimationController2D::SetCollisionTransform(const float* origin, const float* basis) {
    collisionTransform.setOrigin(btVector3(origin[0], origin[1], origin[2]));
    // The basis is read as rows four floats apart, so elements 3 and 7 are skipped. Only the
    // parent transforms change in this method; an object moves when it is next placed.
    collisionTransform.getBasis().setValue(basis[0], basis[1], basis[2], basis[4], basis[5],
                                           basis[6], basis[8], basis[9], basis[10]);
    // The extra rotation is applied within the controller's own orientation, while the origin
    // stays shared.
    rotatedCollisionTransform.setBasis(collisionTransform.getBasis() * collisionRotation);
    rotatedCollisionTransform.setOrigin(collisionTransform.getOrigin());
}

void AnimationController2D::SetCollisionScaling(float x, float y, float z) {
    collisionScaling.setValue(x, y, z);
    // Without a key frame there is nothing to resize; the stored scaling is used the next time
    // boxes are built.
    if (!current) return;
    const int e2 = current->boxes ? std::max(0, int(current->boxEnd[2])) : 0;
    const int e0 = std::clamp(int(current->boxEnd[0]), 0, e2);
    const int e1 = std::clamp(int(current->boxEnd[1]), e0, e2);
    // Limited by both the objects last built and the current key frame's range, so neither list is
    // read past its end.
    const int probes = std::min<int>(probeCount, e2 - e1);
    for (int i = 0; i < probes; ++i) {
        SizeBoxes(*probeObjects[std::size_t(i)], e1 + i);
        probeObjects[std::size_t(i)]->Place();
    }
    const int worlds = std::min<int>(worldCount, e1 - e0);
    for (int i = 0; i < worlds; ++i) {
        // World boxes start at e0 in the key frame but at 0 in their own list. Body objects are
        // not resized in this method; SizeBoxes gives them the new scaling when the key frame next
        // changes.
        SizeBoxes(*worldObjects[std::size_t(i)], e0 + i);
        worldObjects[std::size_t(i)]->Place();
    }
}

void AnimationController2D::SetCollisionRotation(float x, float y, float z) {
    // Bullet takes these angles in radians. Only the basis of the rotated transform depends on
    // them, so its origin is left alone.
    collisionRotation.setEulerZYX(x, y, z);
    rotatedCollisionTransform.setBasis(collisionTransform.getBasis() * collisionRotation);
    // Placed again because both kinds hang from the rotated transform; the bodies use the plain
    // one and are not affected.
    for (std::int32_t i = 0; i < probeCount; ++i)
        probeObjects[std::size_t(i)]->Place();
    for (std::int32_t i = 0; i < worldCount; ++i)
        worldObjects[std::size_t(i)]->Place();
}

} // namespace Tarn
