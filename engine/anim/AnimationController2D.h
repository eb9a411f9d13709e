#pragma once
// Plays a 2D animation set: time in hundredths of a frame advanced by `speed` each update, key
// frames stepped (several at once when the speed asks), looping takes wrapped, the takes of a
// motion chained, effect instances lent to the take's effect layers for each draw, and the
// current key frame's layers drawn under the world matrix. It also offers the current key
// frame's first sprite texture as a material, and keeps the key frame's boxes as collision
// objects placed under the owner's collision transform.
#include "engine/anim/AnimationControllerBase.h"
#include "platform/mesh/IMaterial.h"

#include <LinearMath/btMatrix3x3.h>
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

#include <array>

namespace Tarn {

class Actor2DTakeData;
class AnimationSet2D;
class BMLayerData;
class IBMEffect;
struct AnimationKeyFrame;

class AnimationController2D : public AnimationControllerBase, public VL4::IMaterial {
public:
    // Made from a script: no owner, no set.
    explicit AnimationController2D(HSQUIRRELVM vm);
    // Made by native code: the actor that owns it (copied into the collision records) and the
    // set it plays.
    AnimationController2D(HSQUIRRELVM vm, void* ownerObject,
                          std::shared_ptr<AnimationSet2D> played);
    AnimationController2D(ISystem* owningSystem, void* ownerObject,
                          std::shared_ptr<AnimationSet2D> played);
    ~AnimationController2D() override;

    // The set to play (null keeps the one given before); when a take is playing, the playing
    // motion's first take of the set, at the same key frame when it has one.
    void Init(std::shared_ptr<AnimationSet2D> played);

    void SetFilter(int value) override;
    int GetFilter() override;
    void SetTechnique(int value) override;
    void SetPass(int value) override;
    void SetColor(float alpha, float red, float green, float blue) override;
    const float* GetColor() override;
    void SetRed(float value) override;
    void SetGreen(float value) override;
    void SetBlue(float value) override;
    void SetAlpha(float value) override;
    float GetRed() override;
    float GetGreen() override;
    float GetBlue() override;
    float GetAlpha() override;
    bool SetMotion(std::int32_t id, std::int32_t take) override;
    bool SetTake(std::int32_t index) override;
    bool SetKeyFrame(std::int32_t index) override;
    void SetFrame(std::int32_t frame) override;
    std::int32_t GetFrame() override;
    void SetSpeed(std::int32_t value) override;
    std::int32_t GetSpeed() override;
    void BuildCollision() override;
    void SetCollisionTransform(const float* origin, const float* basis) override;
    void SetCollisionScaling(float x, float y, float z) override;
    void SetCollisionRotation(float x, float y, float z) override;
    std::int32_t GetTakeValue(std::int32_t index) override;
    std::uint32_t GetFrameFlag(std::int32_t index) override;
    std::int32_t GetFrameValue(std::int32_t index) override;
    std::int32_t GetPointX(std::int32_t index) override;
    std::int32_t GetPointY(std::int32_t index) override;
    void GetPoint(std::int32_t index, float& x, float& y) override;
    void SetWorldTransform(const float* matrix) override;
    void Update() override;
    void UpdateLayers() override;
    void DrawAt(float x, float y) override;
    void DrawWithMatrix(const float* matrix) override;
    void Render() override;

    // The 2D family's own slots.
    virtual AnimationKeyFrame* GetKeyFrame();
    virtual const AnimationKeyFrame* GetKeyFrame() const;
    virtual void OnKeyFrameChanged();
    virtual std::int32_t PrepareKeyFrameLayers(AnimationKeyFrame* frame, std::int32_t value);
    virtual void PrepareKeyFrame(std::int32_t motionId, std::int32_t takeIndex,
                                 std::int32_t keyFrameIndex, std::int32_t value);
    virtual void GetWorldTransform(float* matrix);
    virtual std::int32_t GetFrameTotal();
    virtual void OnTakeEnd();
    virtual void NextKeyFrame();

    std::shared_ptr<VL4::D3D9Texture> GetTexture() override;
    std::shared_ptr<VL4::D3D9Texture> GetTexture1() override { return nullptr; }
    std::shared_ptr<VL4::D3D9Texture> GetTexture2() override { return nullptr; }
    std::shared_ptr<VL4::D3D9Texture> GetTexture3() override { return nullptr; }

    std::shared_ptr<AnimationSet2D> set;
    Actor2DTakeData* take = nullptr;
    std::vector<std::shared_ptr<IBMEffect>> effects;
    std::int32_t time = 0;
    std::int32_t takeTime = 0;
    std::int32_t speed = 100;
    AnimationKeyFrame* current = nullptr;
    std::array<float, 16> world{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 4> color{1, 1, 1, 1};
    std::uint8_t filter = 1;
    std::uint8_t technique = 0;
    std::uint8_t pass = 0;
    btTransform collisionTransform = btTransform::getIdentity();
    btTransform rotatedCollisionTransform = btTransform::getIdentity();
    btMatrix3x3 collisionRotation = btMatrix3x3::getIdentity();
    btVector3 collisionScaling{1, 1, 1};

protected:
    // Draws the current key frame's layers under matrix with the take's effect layers holding
    // this controller's instances for the draw only.
    void DrawLayers(const float* matrix);

private:
    // New effect instances, one per effect layer of the take.
    void RebuildEffects();
    // The take's effect layer i, null when the set has no such layer of that kind.
    BMLayerData* EffectLayer(int i) const;
    // How many effect layers the controller may touch: the instances it has and the take's
    // layers, whichever is fewer.
    int EffectLayerLimit() const;
    // Starts the take at its first key frame; an empty take leaves no key frame current.
    void StartTake(Actor2DTakeData* started);
    // Position of `current` in the take; scripts may write `keyFrame`, so it is never used to
    // index the take.
    int CurrentIndex() const;
    void SizeBoxes(ActorCollisionData& data, int box);
};

} // namespace Tarn
