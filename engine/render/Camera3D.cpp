/*
 * Builds a look-at view and a perspective projection, then fits the projected picture into the
 * target. ComputeView works from eye, at and up; ComputeProjection works from the lens values,
 * picture size, target size and offset. The base class combines and stores the results, and
 * ComputeBillboard later reads the stored view. Changing a field therefore affects neither drawing
 * nor billboards until an update has run.
 */
#include "engine/render/Camera3D.h"

#include "engine/render/CameraMatrixArgument.h"
#include "engine/render/CameraOutput.h"
#include "platform/gfx/Matrix4.h"
#include "sqrat/sqrat.h"

#include <cmath>

namespace Tarn {

namespace {

// Needs a vector of non-zero length. For ComputeView this means that eye and at must differ and
// that up must not be parallel to the line between them.
void Normalize(float* v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
}

void Cross(const float* a, const float* b, float* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float* a, const float* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// The inherited rectangle is only stored for scripts; neither matrix reads it.
Camera3D::Camera3D(int screenWidth, int screenHeight)
    : VL4::RECTF{0, 0, 0, 0}, width(float(screenWidth)), height(float(screenHeight)) {}

Camera3D::Camera3D(HSQUIRRELVM vm) : Camera(vm), VL4::RECTF{0, 0, 0, 0}, width(0), height(0) {
    CameraScreenSize(system, &width, &height);
    UpdateViewProjectionMatrix();
}

Camera3D::~Camera3D() = default;

void Camera3D::ComputeView(float* out) const {
    // The axes are built in the order z, x, y, each from the ones before. With the default eye, at
    // and up, z is (1, 0, 0), x is up cross z = (0, 0, 1), and y is z cross x = (0, -1, 0). The
    // last cross product needs no normalizing, since z and x are already perpendicular unit
    // vectors.
    float z[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    Normalize(z);
    float x[3], y[3];
    Cross(up, z, x);
    Normalize(x);
    Cross(z, x, y);
    // The axes stand in the columns because vectors are rows; the last row holds the negated dot
    // products that bring the eye to the origin.
    const float m[16] = {x[0], y[0], z[0], 0, x[1],         y[1],         z[1],         0,
                         x[2], y[2], z[2], 0, -Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1};
    for (int i = 0; i < 16; ++i)
        out[i] = m[i];
}

void Camera3D::ComputeProjection(float bw, float bh, bool forViewProjection, float* out) const {
    const bool ownTarget = renderTargetWidth != 0 && renderTargetHeight != 0;
    const float sw = ownTarget ? renderTargetWidth : bw;
    const float sh = ownTarget ? renderTargetHeight : bh;

    // This is the cotangent of half the vertical angle: the default of about 45 degrees gives
    // 2.414. The horizontal scale is divided by the picture's aspect ratio, not the target's,
    // because the fit to the target follows separately.
    const float yScale = std::cos(fov * 0.5f) / std::sin(fov * 0.5f);
    const float xScale = yScale / (width / height);
    const float q = zFar / (zFar - zNear);
    // The 1 in the third row copies view depth into w for the perspective divide. Depth zNear ends
    // at 0 and zFar at 1: with 1 and 256, q is 256 / 255, and a point at 256 gives (256q - q) /
    // 256 = 1.
    const float p[16] = {xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -q * zNear, 0};

    float m[16], s[16];
    // Shrinks the picture to its share of the target, then moves it to the top left corner. A
    // picture 400 wide in a target of 800 is scaled by 0.5 and shifted by -0.5, so it covers clip
    // x from -1 to 0. The shift comes after the projection, so it is multiplied by w and stays
    // constant after the divide.
    VL4::Matrix4::Scaling(width / sw, height / sh, 1, s);
    VL4::Matrix4::Multiply(p, s, m);
    VL4::Matrix4::Translation((width - sw) / sw, -(height - sh) / sh, 0, s);
    VL4::Matrix4::Multiply(m, s, m);
    // Offset 80 on a back buffer 800 wide shifts by -0.2 in the combined update and by 0.2 in the
    // projection-only one. The extra minus for y turns downward pixels into upward clip units.
    const float sign = forViewProjection ? -1.0f : 1.0f;
    VL4::Matrix4::Translation(sign * 2 * offsetX / bw, -sign * 2 * offsetY / bh, 0, s);
    VL4::Matrix4::Multiply(m, s, out);
}

void Camera3D::ProjectionFor(float bw, float bh, bool forViewProjection, float* out) const {
    ComputeProjection(bw, bh, forViewProjection, out);
}

// Reads the stored view, so an update must have run since eye, at or up last changed; before the
// first update the result is identity.
void Camera3D::ComputeBillboard(float* out) const {
    // The view is a rotation R followed by a translation, so its inverse is R transposed with
    // the translation dropped.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[r * 4 + c] = view[c * 4 + r];
        out[r * 4 + 3] = 0;
    }
    out[12] = out[13] = out[14] = 0;
    out[15] = 1;
}

namespace {

SQInteger GetBillboardMatrix(HSQUIRRELVM vm) {
    // The count includes the camera instance itself, so 2 means exactly one argument.
    if (sq_gettop(vm) != 2) return sq_throwerror(vm, "wrong number of parameters");
    return Sqrat::detail::Guard(vm, [&] {
        Camera3D* self = Sqrat::ClassType<Camera3D>::Get(vm, 1, false);
        float* out = Renderer::CameraMatrixArgument(vm, 2);
        if (!out) return sq_throwerror(vm, "Invalid arguments.");
        self->ComputeBillboard(out);
        return SQInteger(0);
    });
}

} // namespace

Sqrat::Object Camera3D::Bind(HSQUIRRELVM vm) {
    using C = Camera3D;
    auto cls = CameraScriptClass<C>(vm, "Camera3D");
    cls.Doc("a left-handed perspective camera from eye towards at");
    // The native function writes straight into the script's matrix, so it is bound with
    // SquirrelFunc and checks its own arguments.
    cls.SquirrelFunc("GetBillboardMatrix", &GetBillboardMatrix,
                     "(matrix) copies the view's rotation, inverted, into the Matrix: it turns a "
                     "sprite to face the camera")
        .Var("left", static_cast<float C::*>(&C::left), "kept for scripts")
        .Var("top", static_cast<float C::*>(&C::top), "kept for scripts")
        .Var("right", static_cast<float C::*>(&C::right), "kept for scripts")
        .Var("bottom", static_cast<float C::*>(&C::bottom), "kept for scripts")
        .Var("width", &C::width, "the picture's width in pixels")
        .Var("height", &C::height, "the picture's height in pixels")
        .Var("render_target_width", &C::renderTargetWidth,
             "the width of the render target drawn into (0: the screen)")
        .Var("render_target_height", &C::renderTargetHeight,
             "the height of the render target (0: the screen)")
        .Prop("eye_x", &C::Get<&C::eye, 0>, &C::Set<&C::eye, 0>, "the eye's x")
        .Prop("eye_y", &C::Get<&C::eye, 1>, &C::Set<&C::eye, 1>, "the eye's y")
        .Prop("eye_z", &C::Get<&C::eye, 2>, &C::Set<&C::eye, 2>, "the eye's z")
        .Prop("at_x", &C::Get<&C::at, 0>, &C::Set<&C::at, 0>, "x of the point looked at")
        .Prop("at_y", &C::Get<&C::at, 1>, &C::Set<&C::at, 1>, "y of the point looked at")
        .Prop("at_z", &C::Get<&C::at, 2>, &C::Set<&C::at, 2>, "z of the point looked at")
        .Prop("up_x", &C::Get<&C::up, 0>, &C::Set<&C::up, 0>, "the up direction's x")
        .Prop("up_y", &C::Get<&C::up, 1>, &C::Set<&C::up, 1>, "the up direction's y")
        .Var("z_near", &C::zNear, "the near clipping distance")
        .Var("z_far", &C::zFar, "the far clipping distance")
        .Var("fov", &C::fov, "the vertical field of view, in radians")
        .Var("offset_x", &C::offsetX, "shifts the picture sideways, in pixels")
        .Var("offset_y", &C::offsetY, "shifts the picture up or down, in pixels")
        .Var("updateGroup", &C::updateGroup, "kept for scripts");
    return cls;
}

void RegisterCamera3D(Sqrat::TableBase& table) {
    table.Bind("Camera3D", Camera3D::Bind(table.GetVM()));
}

} // namespace Tarn
