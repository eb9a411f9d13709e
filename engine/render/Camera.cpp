/*
 * Keeps a camera's stored matrices and the renderer's copies in step. An update asks the derived
 * class for a new view, projection or both, and Apply multiplies, hands out and stores the result.
 * The three stored matrices therefore change together, apart from the identity they start with.
 */
#include "engine/render/Camera.h"

#include "engine/render/CameraOutput.h"
#include "engine/render/CommandSlot.h"
#include "platform/gfx/Matrix4.h"

#include <cstring>

namespace Tarn {

Camera::Camera() {
    SetIdentity();
}

Camera::Camera(HSQUIRRELVM vm) : Object(vm) {
    SetIdentity();
}

Camera::~Camera() = default;

void Camera::SetIdentity() {
    VL4::Matrix4::Identity(view);
    VL4::Matrix4::Identity(projection);
    VL4::Matrix4::Identity(viewProjection);
}

void Camera::UpdateViewMatrix() {
    float v[16];
    ComputeView(v);
    Apply(v, nullptr);
}

void Camera::UpdateProjectionMatrix() {
    float bw, bh, p[16];
    CameraBackBufferSize(system, &bw, &bh);
    ProjectionFor(bw, bh, false, p);
    Apply(nullptr, p);
}

void Camera::UpdateViewProjectionMatrix() {
    float bw, bh, v[16], p[16];
    CameraBackBufferSize(system, &bw, &bh);
    ComputeView(v);
    ProjectionFor(bw, bh, true, p);
    Apply(v, p);
}

void Camera::Apply(const float* newView, const float* newProjection) {
    float product[16];
    // The product uses the stored matrix for whichever half is null, so a view-only update still
    // yields a full view x projection with the last projection.
    VL4::Matrix4::Multiply(newView ? newView : view, newProjection ? newProjection : projection,
                           product);
    ApplyCameraMatrices(system, newView, newProjection, product);
    if (newView) std::memcpy(view, newView, sizeof view);
    if (newProjection) std::memcpy(projection, newProjection, sizeof projection);
    std::memcpy(viewProjection, product, sizeof viewProjection);
}

void Camera::ConnectRenderSlot(Renderer::CommandSlot* slot, int group) {
    if (!slot) return;
    // The callback captures this camera; the stored scoped connection disconnects it when the
    // camera is destroyed.
    connections_.emplace_back(slot->Connect(group, [this] { UpdateViewProjectionMatrix(); }));
}

} // namespace Tarn
