#pragma once
// A left-handed perspective camera. Its view and projection go to the graphics context (as
// their product) and to the effect adapter whenever an update runs: by script, by a command
// slot it is connected to, or once when it is made.
#include "engine/render/Camera.h"
#include "engine/render/ScriptShared.h"
#include "platform/gfx/RECTF.h"
#include "sqrat/Table.h"

namespace Tarn {

class Camera3D : public Camera, public VL4::RECTF, public Renderer::ScriptShared<Camera3D> {
public:
    // Made from a script: the System of the VM gives the screen size; the new camera is applied
    // at once.
    explicit Camera3D(HSQUIRRELVM vm);
    // Without a System (nothing is applied anywhere).
    Camera3D(int screenWidth, int screenHeight);
    ~Camera3D() override;

    static Sqrat::Object Bind(HSQUIRRELVM vm);

    // The matrices for a back buffer of bw x bh. `forViewProjection` picks the offset signs of
    // the combined update (the projection-only update uses the opposite ones).
    void ComputeView(float* out) const override;
    void ComputeProjection(float bw, float bh, bool forViewProjection, float* out) const;
    // The inverse of the view without its translation: rotates like the camera, never moves.
    void ComputeBillboard(float* out) const;

    float width, height;
    float renderTargetWidth = 0, renderTargetHeight = 0;
    float eye[3] = {0, 0, 0};
    float at[3] = {1, 0, 0};
    float up[3] = {0, -1, 0};
    float zNear = 1.0f;
    float zFar = 256.0f;
    float fov = 0.7853982f;
    float offsetX = 0, offsetY = 0;
    int updateGroup = -1;

    // Script access to one component of a vector member.
    template <float (Camera3D::*V)[3], int I> float Get() { return (this->*V)[I]; }
    template <float (Camera3D::*V)[3], int I> void Set(float v) { (this->*V)[I] = v; }

protected:
    void ProjectionFor(float bw, float bh, bool forViewProjection, float* out) const override;
};

// Binds the script class `Camera3D` into the table (the engine's `tarn` table).
void RegisterCamera3D(Sqrat::TableBase& table);

} // namespace Tarn
