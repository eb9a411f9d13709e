/*
 * Works out the matrices of a chain of nodes in which each one reads the results of its parent, so
 * a parent has to be updated before its children. A plain node copies its parent, the root
 * composes about the origin, and a curve node samples three key curves and combines them with the
 * parent's state. Seek only moves keys and keeps the time; the sampling waits for UpdateMatrix, so
 * a new time shows after both calls, in that order.
 */
#include "platform/mesh/TakePlayerNode.h"

#include "platform/gfx/Matrix4.h"
#include "platform/mesh/Quaternion.h"
#include "platform/mesh/Take.h"

#include <cstring>

namespace VL4 {

TakePlayerNode::TakePlayerNode() {
    Matrix4::Identity(matrix_.m);
}

void TakePlayerNode::UpdateMatrix() {
    if (!parent_) {
        Matrix4::Identity(matrix_.m);
        return;
    }
    matrix_ = parent_->matrix_;
    translation_ = parent_->translation_;
    rotation_ = parent_->rotation_;
    scale_ = parent_->scale_;
}

void TakePlayerNode::Compose(const float* point) {
    float s[16], r[16], t[16];
    Matrix4::Scaling(scale_.v[0], scale_.v[1], scale_.v[2], s);
    Matrix4::RotationQuaternion(rotation_.v, r);
    Matrix4::Translation(point[0], point[1], point[2], t);
    // Scale comes first, so it acts along the node's own axes before the rotation turns them. The
    // second product writes over its own left operand, so Multiply has to allow that.
    Matrix4::Multiply(s, r, matrix_.m);
    Matrix4::Multiply(matrix_.m, t, matrix_.m);
}

void TakePlayerRootNode::UpdateMatrix() {
    const float origin[3] = {0, 0, 0};
    Compose(origin);
}

void TakeControllerCurveNode::SetMotion(const TakeNode* node, std::uint32_t motion) {
    // Only the length of translation is tested, so rotation and scale must hold at least as many
    // motions.
    const bool has = node && node->hasCurves && motion < node->translation.size();
    curves_[Translation] = has ? &node->translation[motion] : nullptr;
    curves_[Rotation] = has ? &node->rotation[motion] : nullptr;
    curves_[Scale] = has ? &node->scale[motion] : nullptr;
    for (int c = 0; c < 3; ++c) {
        key_[c] = 0;
        seekTime_[c] = 0;
    }
}

void TakeControllerCurveNode::Seek(std::uint32_t time) {
    for (int c = 0; c < 3; ++c) {
        const TakeCurve* curve = curves_[c];
        if (!curve) continue;
        std::uint32_t k = time < seekTime_[c] ? 0 : key_[c];
        // With key times 0, 10 and 20, time 15 moves k from 0 to 1 and stops there, because 20 is
        // still ahead.
        while (k + 1 < curve->keyCount && curve->times[k + 1] <= time)
            ++k;
        key_[c] = k;
        seekTime_[c] = time;
    }
}

namespace {

// The fraction of the way from key k to the next at time t; 0 at and after the last key.
float Fraction(const TakeCurve& curve, std::uint32_t k, std::uint32_t t) {
    if (k + 1 >= curve.keyCount) return 0.0f;
    // Keys at 10 and 20 give 0.5 at time 15. After a Seek the next key is later than t, so the
    // divisor is not zero as long as t is not before key k.
    return float(t - curve.times[k]) / float(curve.times[k + 1] - curve.times[k]);
}

void Lerp(const TakeCurve& curve, std::uint32_t k, float f, float* out) {
    const float* a = curve.values[k].v;
    const float* b = curve.values[k + 1].v;
    for (int i = 0; i < 4; ++i)
        out[i] = a[i] + (b[i] - a[i]) * f;
}

} // namespace

void TakeControllerCurveNode::UpdateMatrix() {
    // A node whose take has no curves for the motion follows its parent.
    if (!curves_[Translation] || !parent_) {
        TakePlayerNode::UpdateMatrix();
        return;
    }
    float t[4], r[4], s[4];
    Lerp(*curves_[Translation], key_[Translation],
         Fraction(*curves_[Translation], key_[Translation], seekTime_[Translation]), t);
    Lerp(*curves_[Scale], key_[Scale], Fraction(*curves_[Scale], key_[Scale], seekTime_[Scale]), s);
    const std::uint32_t rk = key_[Rotation];
    Quaternion::Slerp(curves_[Rotation]->values[rk].v, curves_[Rotation]->values[rk + 1].v,
                      Fraction(*curves_[Rotation], rk, seekTime_[Rotation]), r);

    for (int i = 0; i < 4; ++i)
        scale_.v[i] = parent_->GetScale()[i] * s[i];
    Quaternion::Multiply(parent_->GetRotation(), r, rotation_.v);
    // translation_ keeps the curve's local value; the position in the parent's space goes only
    // into the matrix.
    std::memcpy(translation_.v, t, sizeof t);

    const float* m = parent_->GetMatrix();
    float p[4];
    // Treats the translation as a row vector with w = 1 and takes it through the parent's matrix,
    // whose offset sits in elements 12 to 14.
    for (int c = 0; c < 4; ++c)
        p[c] = t[0] * m[c] + t[1] * m[4 + c] + t[2] * m[8 + c] + m[12 + c];
    const float point[3] = {p[0] / p[3], p[1] / p[3], p[2] / p[3]};
    Compose(point);
}

} // namespace VL4
