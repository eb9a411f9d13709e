#pragma once
// An orthographic camera: the world rectangle (left, top, right, bottom) fills a picture of
// width x height pixels, y downward, placed at the picture offset in the target.
#include "engine/render/ScriptShared.h"
#include "engine/system/Object.h"
#include "platform/gfx/RECTF.h"
#include "sqrat/Table.h"

#include <boost/signals2/connection.hpp>
#include <vector>

#include <memory>

namespace Tarn {

namespace Renderer {
class CommandSlot;
}

class Camera2D : public Object, public VL4::RECTF, public Renderer::ScriptShared<Camera2D> {
public:
    // Made from a script: the System of the VM gives the screen size; the new camera is applied
    // at once.
    explicit Camera2D(HSQUIRRELVM vm);
    // Without a System (nothing is applied anywhere).
    Camera2D(int screenWidth, int screenHeight);
    ~Camera2D() override;

    static Sqrat::Object Bind(HSQUIRRELVM vm);

    // Recompute and apply: the context gets view x projection, the effect adapter the view
    // and/or the projection.
    void UpdateViewMatrix();
    void UpdateProjectionMatrix();
    void UpdateViewProjectionMatrix();
    // Runs UpdateViewProjectionMatrix whenever the slot executes; earlier connections stay.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, int group);
    std::size_t ConnectionCount() const { return connections_.size(); }

    void ComputeView(float* out) const;
    // For a back buffer of bw x bh.
    void ComputeProjection(float bw, float bh, float* out) const;

    float view[16], projection[16], viewProjection[16];
    float x = 0, y = 0, cx = 0, cy = 0;
    float offsetX = 0, offsetY = 0;
    float width, height;
    float depth;
    float renderTargetWidth = 0, renderTargetHeight = 0;
    int updateGroup = -1;
    int groupLeft = 0, groupTop = 0, groupRight = 0, groupBottom = 0;

private:
    std::vector<boost::signals2::scoped_connection> connections_;
};

// Binds the script class `Camera2D` into the table (the engine's `tarn` table).
void RegisterCamera2D(Sqrat::TableBase& table);

} // namespace Tarn
