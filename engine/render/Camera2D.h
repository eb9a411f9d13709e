#pragma once
// An orthographic camera: the world rectangle (left, top, right, bottom) fills a picture of
// width x height pixels, y downward, placed at the picture offset in the target.
#include "engine/render/Camera.h"
#include "engine/render/ScriptShared.h"
#include "platform/gfx/RECTF.h"
#include "sqrat/Table.h"

namespace Tarn {

class Camera2D : public Camera, public VL4::RECTF, public Renderer::ScriptShared<Camera2D> {
public:
    // Made from a script: the System of the VM gives the screen size; the new camera is applied
    // at once.
    explicit Camera2D(HSQUIRRELVM vm);
    // Without a System (nothing is applied anywhere).
    Camera2D(int screenWidth, int screenHeight);
    ~Camera2D() override;

    static Sqrat::Object Bind(HSQUIRRELVM vm);

    void ComputeView(float* out) const override;
    // For a back buffer of bw x bh.
    void ComputeProjection(float bw, float bh, float* out) const;

    float x = 0, y = 0, cx = 0, cy = 0;
    float offsetX = 0, offsetY = 0;
    float width, height;
    float depth;
    float renderTargetWidth = 0, renderTargetHeight = 0;
    int updateGroup = -1;
    int groupLeft = 0, groupTop = 0, groupRight = 0, groupBottom = 0;

protected:
    // Both updates use the same projection.
    void ProjectionFor(float bw, float bh, bool forViewProjection, float* out) const override;
};

// Binds the script class `Camera2D` into the table (the engine's `tarn` table).
void RegisterCamera2D(Sqrat::TableBase& table);

} // namespace Tarn
