#pragma once
// What the 2D and the 3D camera share: the three matrices they keep, the updates that
// recompute and apply them (the context gets view x projection, the effect adapter the view
// and/or the projection), and the command slots that run the combined update.
#include "engine/render/CameraMatrixArgument.h"
#include "engine/render/ScriptShared.h"
#include "engine/system/Object.h"
#include "sqrat/sqrat.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <vector>

namespace Tarn {

namespace Renderer {
class CommandSlot;
}

class Camera : public Object {
public:
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    void UpdateViewMatrix();
    void UpdateProjectionMatrix();
    void UpdateViewProjectionMatrix();
    // Runs UpdateViewProjectionMatrix whenever the slot executes; earlier connections stay.
    void ConnectRenderSlot(Renderer::CommandSlot* slot, int group);
    std::size_t ConnectionCount() const { return connections_.size(); }

    virtual void ComputeView(float* out) const = 0;

    float view[16], projection[16], viewProjection[16];

protected:
    // The matrices start as identity; the one made from a VM holds that VM's System.
    Camera();
    explicit Camera(HSQUIRRELVM vm);

    // The projection for a back buffer of bw x bh, for the combined update or for the
    // projection-only one.
    virtual void ProjectionFor(float bw, float bh, bool forViewProjection, float* out) const = 0;

private:
    void SetIdentity();
    // The new view and/or projection (null keeps the stored one) and their product are
    // applied, then stored over the camera's own.
    void Apply(const float* newView, const float* newProjection);

    std::vector<boost::signals2::scoped_connection> connections_;
};

// The script class of camera C with what every camera binds first, in this order: the
// constructor, the three updates, ConnectRenderSlot and the three matrix copies.
template <class C>
Sqrat::Class<C, Sqrat::NoConstructor<C>> CameraScriptClass(HSQUIRRELVM vm, const SQChar* name) {
    Sqrat::Class<C, Sqrat::NoConstructor<C>> cls(vm, name);
    cls.SquirrelFunc("constructor", &Renderer::ScriptShared<C>::Construct,
                     "() makes a camera over the whole screen, applied at once")
        .Func("UpdateViewMatrix", &C::UpdateViewMatrix,
              "computes the view and hands it to the effects")
        .Func("UpdateProjectionMatrix", &C::UpdateProjectionMatrix,
              "computes the projection and hands it to the effects")
        .Func("UpdateViewProjectionMatrix", &C::UpdateViewProjectionMatrix,
              "computes both and makes them the drawing transform")
        .Func("ConnectRenderSlot", &C::ConnectRenderSlot,
              "(slot, order) runs UpdateViewProjectionMatrix whenever that command slot runs")
        .SquirrelFunc("GetViewMatrix", &Renderer::CopyMatrixNative<C, &C::view>,
                      "(matrix) copies the view into the Matrix")
        .SquirrelFunc("GetProjectionMatrix", &Renderer::CopyMatrixNative<C, &C::projection>,
                      "(matrix) copies the projection into the Matrix")
        .SquirrelFunc("GetViewProjectionMatrix", &Renderer::CopyMatrixNative<C, &C::viewProjection>,
                      "(matrix) copies view x projection into the Matrix");
    return cls;
}

} // namespace Tarn
