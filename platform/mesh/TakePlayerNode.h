#pragma once
// The node players of a take player: the root, nodes that follow their parent, and nodes
// driven by a take node's key curves.
#include "platform/mesh/AlignedMatrix.h"

#include <cstdint>

namespace VL4 {

class _Take;
class TakeNode;
struct TakeCurve;

// What a take player plays: the motion index (-1 until one is set; the high 16 bits choose the
// take, the low 16 bits the motion in it), the clock and the motion's duration in time units.
struct TakeTrack {
    std::int32_t motion = -1;
    std::int32_t clock = 0;
    std::int32_t duration = 0;
    const _Take* take = nullptr;
};

class TakePlayerNode {
public:
    TakePlayerNode();
    virtual ~TakePlayerNode() = default;
    TakePlayerNode(const TakePlayerNode&) = delete;
    TakePlayerNode& operator=(const TakePlayerNode&) = delete;

    virtual void SetTrack(TakeTrack* track) { track_ = track; }
    // Follows the parent: its matrix, and its rotation and scale for children to compose with.
    virtual void UpdateMatrix();
    virtual void SetMotion(const TakeNode*, std::uint32_t) {}
    virtual void Seek(std::uint32_t) {}

    void SetParent(TakePlayerNode* parent) { parent_ = parent; }
    void SetIndex(std::uint32_t index) { index_ = index; }
    TakePlayerNode* GetParent() const { return parent_; }
    std::uint32_t GetIndex() const { return index_; }
    float* GetMatrix() { return matrix_.m; }
    const float* GetMatrix() const { return matrix_.m; }
    const float* GetTranslation() const { return translation_.v; }
    const float* GetRotation() const { return rotation_.v; }
    const float* GetScale() const { return scale_.v; }

protected:
    // matrix := scaling(scale) x rotation(rotation) x translation(point).
    void Compose(const float* point);

    AlignedMatrix matrix_;
    Float4 translation_{{0, 0, 0, 0}};
    Float4 rotation_{{0, 0, 0, 1}};
    Float4 scale_{{1, 1, 1, 1}};
    TakeTrack* track_ = nullptr;
    TakePlayerNode* parent_ = nullptr;
    std::uint32_t index_ = 0;
};

// No translation, identity rotation, unit scale: its matrix stays the identity.
class TakePlayerRootNode : public TakePlayerNode {
public:
    void UpdateMatrix() override;
};

class TakeControllerCurveNode : public TakePlayerNode {
public:
    enum { Translation = 0, Rotation = 1, Scale = 2 };

    TakeControllerCurveNode(const TakeNode* node, std::uint32_t motion) { SetMotion(node, motion); }

    // Points the three curves at the node's curves of that motion (none when the node has no
    // curves for it) and restarts them from key 0.
    void SetMotion(const TakeNode* node, std::uint32_t motion) override;
    // Moves each curve's key to the last one not after the time: onwards from the current key,
    // or from key 0 when the time went back.
    void Seek(std::uint32_t time) override;
    // Evaluates the curves at the last seek and composes with the parent.
    void UpdateMatrix() override;

    std::uint32_t GetKey(int curve) const { return key_[curve]; }

private:
    const TakeCurve* curves_[3] = {};
    std::uint32_t key_[3] = {};
    std::uint32_t seekTime_[3] = {};
};

} // namespace VL4
