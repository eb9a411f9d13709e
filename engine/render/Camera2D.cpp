/*
 * Turns a world rectangle into pixels and pixels into clip space. ComputeView maps the rectangle
 * onto a width x height picture, and ComputeProjection maps that picture onto the render target or
 * the back buffer; the base class multiplies and applies the two. Scripts write the public fields
 * directly, so a change shows only after the next update runs.
 */
#include "engine/render/Camera2D.h"

#include "engine/render/CameraMatrixArgument.h"
#include "engine/render/CameraOutput.h"
#include "platform/gfx/Matrix4.h"
#include "sqrat/sqrat.h"

#include <algorithm>

namespace Tarn {

// The world rectangle starts equal to the screen, so one world unit is one pixel. No update runs
// here, so the stored matrices stay identity until one is called.
Camera2D::Camera2D(int screenWidth, int screenHeight)
    : VL4::RECTF{0, 0, float(screenWidth), float(screenHeight)}, width(float(screenWidth)),
      height(float(screenHeight)), depth(std::max(width, height)) {}

Camera2D::Camera2D(HSQUIRRELVM vm)
    : Camera(vm), VL4::RECTF{0, 0, 0, 0}, width(0), height(0), depth(0) {
    // The sizes are set to 0 first because this call leaves them untouched when there are no
    // graphics.
    CameraScreenSize(system, &width, &height);
    depth = std::max(width, height);
    right = width;
    bottom = height;
    UpdateViewProjectionMatrix();
}

Camera2D::~Camera2D() = default;

void Camera2D::ComputeView(float* out) const {
    float t[16], s[16];
    // Vectors are rows, so the left factor acts first: move the corner to the origin, then scale.
    // With left 100, right 500 and width 800, world x 300 becomes (300 - 100) * 2 = 400.
    VL4::Matrix4::Translation(-left, -top, 0, t);
    VL4::Matrix4::Scaling(width / (right - left), height / (bottom - top), 1, s);
    VL4::Matrix4::Multiply(t, s, out);
}

void Camera2D::ComputeProjection(float bw, float bh, float* out) const {
    // Both sizes must be non-zero; if just one is set, the back buffer size is used for both
    // directions.
    const bool ownTarget = renderTargetWidth != 0 && renderTargetHeight != 0;
    const float sw = ownTarget ? renderTargetWidth : bw;
    const float sh = ownTarget ? renderTargetHeight : bh;
    // The offset moves the picture right and down in a render target, but picks the world
    // point shown at the corner on the back buffer.
    const float sign = ownTarget ? 1.0f : -1.0f;
    // Pixels become clip units, with y negated because clip space points up. In a target 800 wide,
    // offset 80 gives 0.2, which is 80 pixels to the right; on the back buffer it gives -0.2, so
    // picture x 80 lands on the left edge.
    const float m[16] = {2 / sw,
                         0,
                         0,
                         0,
                         0,
                         -2 / sh,
                         0,
                         0,
                         0,
                         0,
                         1 / depth,
                         0,
                         sign * 2 * offsetX / sw,
                         -sign * 2 * offsetY / sh,
                         0,
                         1};
    // Moves the origin to the top left corner: pixel 400 of 800 gives 1 - 1 = 0, the middle. The
    // 0.5 centres the depth range, so z from -depth / 2 to depth / 2 becomes 0 to 1.
    float t[16];
    VL4::Matrix4::Translation(-1, 1, 0.5f, t);
    VL4::Matrix4::Multiply(m, t, out);
}

void Camera2D::ProjectionFor(float bw, float bh, bool, float* out) const {
    ComputeProjection(bw, bh, out);
}

Sqrat::Object Camera2D::Bind(HSQUIRRELVM vm) {
    using C = Camera2D;
    auto cls = CameraScriptClass<C>(vm, "Camera2D");
    cls.Doc("an orthographic camera: the world rectangle left, top, right, bottom fills a picture "
            "of width x height pixels, y downward");
    // The casts are needed because these members come from RECTF: without them the pointer's type
    // names RECTF instead of the bound class.
    cls.Var("left", static_cast<float C::*>(&C::left), "the world x at the picture's left edge")
        .Var("top", static_cast<float C::*>(&C::top), "the world y at the top edge")
        .Var("right", static_cast<float C::*>(&C::right), "the world x at the right edge")
        .Var("bottom", static_cast<float C::*>(&C::bottom), "the world y at the bottom edge")
        .Var("x", &C::x, "kept for scripts")
        .Var("y", &C::y, "kept for scripts")
        .Var("cx", &C::cx, "kept for scripts")
        .Var("cy", &C::cy, "kept for scripts")
        .Var("offset_x", &C::offsetX,
             "moves the picture right in a render target (picks the world point at the corner on "
             "the screen)")
        .Var("offset_y", &C::offsetY, "moves the picture down in a render target")
        .Var("width", &C::width, "the picture's width in pixels")
        .Var("height", &C::height, "the picture's height in pixels")
        .Var("depth", &C::depth, "the depth range of the projection")
        .Var("render_target_width", &C::renderTargetWidth,
             "the width of the render target drawn into (0: the screen)")
        .Var("render_target_height", &C::renderTargetHeight,
             "the height of the render target (0: the screen)")
        .Var("updateGroup", &C::updateGroup, "kept for scripts")
        .Var("groupLeft", &C::groupLeft, "kept for scripts")
        .Var("groupTop", &C::groupTop, "kept for scripts")
        .Var("groupRight", &C::groupRight, "kept for scripts")
        .Var("groupBottom", &C::groupBottom, "kept for scripts");
    return cls;
}

void RegisterCamera2D(Sqrat::TableBase& table) {
    table.Bind("Camera2D", Camera2D::Bind(table.GetVM()));
}

} // namespace Tarn
