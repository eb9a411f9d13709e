// Camera matrices checked by where known points land on the picture, not by restating the
// formulas: the edges of the field of view, the near and far planes, the world rectangle of a
// 2D camera and the picture offsets.
#include "engine/render/Camera2D.h"
#include "engine/render/Camera3D.h"
#include "platform/gfx/Matrix4.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Clip {
    float x, y, z; // after the divide by w
};

Clip Project(const float* m, float x, float y, float z) {
    float o[4];
    for (int j = 0; j < 4; ++j)
        o[j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j];
    return {o[0] / o[3], o[1] / o[3], o[2] / o[3]};
}

// Target pixel of a clip position on a target of w x h (y down).
void ToPixel(const Clip& c, float w, float h, float* px, float* py) {
    *px = (c.x + 1) * 0.5f * w;
    *py = (1 - c.y) * 0.5f * h;
}

void ViewProjection3D(const Tarn::Camera3D& cam, float bw, float bh, bool vp, float* out) {
    float v[16], p[16];
    cam.ComputeView(v);
    cam.ComputeProjection(bw, bh, vp, p);
    VL4::Matrix4::Multiply(v, p, out);
}

void ViewProjection2D(const Tarn::Camera2D& cam, float bw, float bh, float* out) {
    float v[16], p[16];
    cam.ComputeView(v);
    cam.ComputeProjection(bw, bh, p);
    VL4::Matrix4::Multiply(v, p, out);
}

TEST(Camera3DMath, FreshCameraLooksAlongXWithYUp) {
    Tarn::Camera3D cam(1280, 720);
    float m[16];
    ViewProjection3D(cam, 1280, 720, true, m);
    const float half = 0.7853982f / 2;
    const float aspect = 1280.0f / 720.0f;
    // Straight ahead at the centre; at half the vertical field of view above (world -y is up),
    // the top edge; at the horizontal half angle to +z... which side is right follows from
    // up x forward.
    Clip c = Project(m, 10, 0, 0);
    EXPECT_NEAR(0, c.x, 1e-5);
    EXPECT_NEAR(0, c.y, 1e-5);
    c = Project(m, 10, -10 * std::tan(half), 0);
    EXPECT_NEAR(1, c.y, 1e-4);
    EXPECT_NEAR(0, c.x, 1e-5);
    c = Project(m, 10, 0, 10 * std::tan(half) * aspect);
    EXPECT_NEAR(1, c.x, 1e-4);
    // Near plane at depth 0, far plane at depth 1.
    EXPECT_NEAR(0, Project(m, 1, 0, 0).z, 1e-5);
    EXPECT_NEAR(1, Project(m, 256, 0, 0).z, 1e-5);
    // The scale factors of the projection itself.
    float p[16];
    cam.ComputeProjection(1280, 720, true, p);
    EXPECT_NEAR(2.4142135f, p[5], 1e-4);
    EXPECT_NEAR(1.3580, p[0], 1e-4);
    EXPECT_NEAR(256.0f / 255.0f, p[10], 1e-6);
    EXPECT_EQ(1.0f, p[11]);
}

TEST(Camera3DMath, PositionsFovAndPictureInsideALargerTarget) {
    struct Case {
        const char* name;
        float eye[3], at[3];
        float fov, width, height, rtW, rtH, offX, offY;
        bool viewProjection;
        // the point straight ahead lands on this target pixel; the top of the field of view
        // on that row
        float centreX, centreY, topY;
        float targetW, targetH;
    };
    const Case cases[] = {
        {"back buffer",
         {0, 0, 0},
         {1, 0, 0},
         0.7853982f,
         1280,
         720,
         0,
         0,
         0,
         0,
         true,
         640,
         360,
         0,
         1280,
         720},
        {"moved eye, wide fov",
         {5, 3, -2},
         {5, 3, 8},
         1.5f,
         1280,
         720,
         0,
         0,
         0,
         0,
         true,
         640,
         360,
         0,
         1280,
         720},
        {"quarter picture in a target",
         {0, 0, 0},
         {1, 0, 0},
         0.7853982f,
         640,
         360,
         1280,
         720,
         0,
         0,
         true,
         320,
         180,
         0,
         1280,
         720},
        {"render width alone uses the back buffer",
         {0, 0, 0},
         {1, 0, 0},
         0.7853982f,
         1280,
         720,
         640,
         0,
         0,
         0,
         true,
         640,
         360,
         0,
         1280,
         720},
        {"offset, combined update",
         {0, 0, 0},
         {1, 0, 0},
         0.7853982f,
         1280,
         720,
         0,
         0,
         100,
         50,
         true,
         540,
         310,
         -50,
         1280,
         720},
        {"offset, projection update",
         {0, 0, 0},
         {1, 0, 0},
         0.7853982f,
         1280,
         720,
         0,
         0,
         100,
         50,
         false,
         740,
         410,
         50,
         1280,
         720},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Tarn::Camera3D cam(1280, 720);
        for (int i = 0; i < 3; ++i) {
            cam.eye[i] = k.eye[i];
            cam.at[i] = k.at[i];
        }
        cam.fov = k.fov;
        cam.width = k.width;
        cam.height = k.height;
        cam.renderTargetWidth = k.rtW;
        cam.renderTargetHeight = k.rtH;
        cam.offsetX = k.offX;
        cam.offsetY = k.offY;
        float m[16];
        ViewProjection3D(cam, 1280, 720, k.viewProjection, m);
        float dir[3] = {k.at[0] - k.eye[0], k.at[1] - k.eye[1], k.at[2] - k.eye[2]};
        float ahead[3] = {k.eye[0] + 3 * dir[0], k.eye[1] + 3 * dir[1], k.eye[2] + 3 * dir[2]};
        float px, py;
        ToPixel(Project(m, ahead[0], ahead[1], ahead[2]), k.targetW, k.targetH, &px, &py);
        EXPECT_NEAR(k.centreX, px, 0.01);
        EXPECT_NEAR(k.centreY, py, 0.01);
        // Up is world -y: the top edge of the field of view.
        const float dist = 3 * std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        ToPixel(Project(m, ahead[0], ahead[1] - dist * std::tan(k.fov / 2), ahead[2]), k.targetW,
                k.targetH, &px, &py);
        EXPECT_NEAR(k.topY, py, 0.01);
    }
}

TEST(Camera3DMath, BillboardUndoesTheViewRotationOnly) {
    Tarn::Camera3D cam(1280, 720);
    cam.eye[0] = 3;
    cam.eye[1] = -4;
    cam.eye[2] = 7;
    cam.at[0] = -2;
    cam.at[1] = 1;
    cam.at[2] = 0.5f;
    cam.ComputeView(cam.view);
    float b[16], r[16];
    cam.ComputeBillboard(b);
    VL4::Matrix4::Multiply(b, cam.view, r);
    // billboard x view = the view's translation alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(i == j ? 1.0f : 0.0f, r[i * 4 + j], 1e-5) << i << "," << j;
    EXPECT_EQ(0.0f, b[12]);
    EXPECT_EQ(0.0f, b[13]);
    EXPECT_EQ(0.0f, b[14]);
    EXPECT_EQ(1.0f, b[15]);
}

TEST(Camera2DMath, WorldRectanglesOffsetsAndDepth) {
    struct Case {
        const char* name;
        float rect[4]; // left, top, right, bottom
        float width, height, rtW, rtH, offX, offY;
        float wx, wy; // world point
        float px, py; // expected target pixel
        float tw, th; // target size
    };
    const Case cases[] = {
        {"fresh: top-left", {0, 0, 1280, 720}, 1280, 720, 0, 0, 0, 0, 0, 0, 0, 0, 1280, 720},
        {"fresh: bottom-right",
         {0, 0, 1280, 720},
         1280,
         720,
         0,
         0,
         0,
         0,
         1280,
         720,
         1280,
         720,
         1280,
         720},
        {"zoom 2 on a window",
         {100, 50, 740, 410},
         1280,
         720,
         0,
         0,
         0,
         0,
         420,
         230,
         640,
         360,
         1280,
         720},
        {"offset on the back buffer picks the corner",
         {0, 0, 1280, 720},
         1280,
         720,
         0,
         0,
         100,
         40,
         100,
         40,
         0,
         0,
         1280,
         720},
        {"offset in a target moves the picture",
         {0, 0, 1280, 720},
         1280,
         720,
         1280,
         720,
         100,
         40,
         -100,
         -40,
         0,
         0,
         1280,
         720},
        {"small picture in a small target",
         {0, 0, 320, 180},
         320,
         180,
         640,
         360,
         0,
         0,
         320,
         180,
         320,
         180,
         640,
         360},
        {"height alone uses the back buffer",
         {0, 0, 1280, 720},
         1280,
         720,
         0,
         360,
         0,
         0,
         640,
         360,
         640,
         360,
         1280,
         720},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Tarn::Camera2D cam(1280, 720);
        cam.left = k.rect[0];
        cam.top = k.rect[1];
        cam.right = k.rect[2];
        cam.bottom = k.rect[3];
        cam.width = k.width;
        cam.height = k.height;
        cam.renderTargetWidth = k.rtW;
        cam.renderTargetHeight = k.rtH;
        cam.offsetX = k.offX;
        cam.offsetY = k.offY;
        float m[16], px, py;
        ViewProjection2D(cam, 1280, 720, m);
        ToPixel(Project(m, k.wx, k.wy, 0), k.tw, k.th, &px, &py);
        EXPECT_NEAR(k.px, px, 0.01);
        EXPECT_NEAR(k.py, py, 0.01);
    }
    // Depth: -depth/2 to depth/2 maps to 0..1; the default depth is the larger side.
    Tarn::Camera2D cam(1280, 720);
    EXPECT_EQ(1280.0f, cam.depth);
    float m[16];
    ViewProjection2D(cam, 1280, 720, m);
    EXPECT_NEAR(0.0f, Project(m, 0, 0, -640).z, 1e-6);
    EXPECT_NEAR(0.5f, Project(m, 0, 0, 0).z, 1e-6);
    EXPECT_NEAR(1.0f, Project(m, 0, 0, 640).z, 1e-6);
}

} // namespace
