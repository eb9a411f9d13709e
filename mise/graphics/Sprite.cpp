/*
 * Builds a textured quad in two steps and draws it. SetTexture lays out corners and texture
 * coordinates and drops old transforms, then Scale, Rotate and Translate push matrices, and Update
 * runs the corners through them into finished vertices. The drawing methods read just those
 * vertices, so a change of texture rectangle, colour or transform shows only after the next
 * Update. Drawing adds its position to copies, which lets one built quad be drawn at many places.
 */
#include "mise/graphics/Sprite.h"

#include "platform/gfx/Matrix4.h"

namespace Mise {

using namespace port::d3d9;

// The device reads vertices by this stride and VertexFormat: four position floats, one colour and
// two texture coordinates, 16 + 4 + 8 bytes.
static_assert(sizeof(Sprite::Vertex) == 28);

const TexturePtr& NoTexture() {
    static const TexturePtr empty;
    return empty;
}

namespace {
constexpr float DegreesToRadians = 3.1415927f / 180.0f;
} // namespace

// Starts from the untransformed corners each time, so repeated calls do not pile up.
void Sprite::Update(float ox, float oy, float oz) {
    for (std::size_t i = 0; i < 4; ++i) {
        float x = m_corners[i][0], y = m_corners[i][1], z = m_corners[i][2];
        for (const Matrix& m : m_transforms) {
            // Row vector times matrix, with the move in elements 12 to 14. The results go to
            // temporaries because each line needs the old x, y and z.
            const float tx = x * m[0] + y * m[4] + z * m[8] + m[12];
            const float ty = x * m[1] + y * m[5] + z * m[9] + m[13];
            const float tz = x * m[2] + y * m[6] + z * m[10] + m[14];
            x = tx, y = ty, z = tz;
        }
        // The half pixel comes off after the transforms, so it is neither turned nor scaled. An
        // untransformed corner at 0 becomes -0.5, and drawn at x = 10 it lands on 9.5.
        m_vertices[i] = {x + ox - 0.5f, y + oy - 0.5f, z + oz,    1.0f,
                         m_colors[i],   m_uv[i][0],    m_uv[i][1]};
    }
}

// Takes the vertices by value, so the move never reaches m_vertices.
HRESULT Sprite::DrawVertices(std::array<Vertex, 4> vertices, float x, float y, float z) {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return E_FAIL;
    for (Vertex& v : vertices) {
        v.x += x;
        v.y += y;
        v.z += z;
    }
    graphics->SetTexture(m_texture, 0);
    graphics->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices.data(), sizeof(Vertex),
                              VertexFormat);
    graphics->SetTexture(NoTexture(), 0);
    return 0;
}

HRESULT Sprite::Draw(float x, float y, float z) {
    return DrawVertices(m_vertices, x, y, z);
}

// Replaces alpha along with colour, on a copy: a later Draw has the built colours again.
HRESULT Sprite::DrawColored(float x, float y, float z, std::uint32_t argb) {
    std::array<Vertex, 4> vertices = m_vertices;
    for (Vertex& v : vertices)
        v.color = argb;
    return DrawVertices(vertices, x, y, z);
}

void Sprite::AppendTriangles(std::vector<Vertex>& list, float x, float y, float z) const {
    // A strip's second triangle is drawn as (2, 1, 3) to keep the first one's winding.
    static constexpr std::size_t Corners[] = {0, 1, 2, 2, 1, 3};
    const std::size_t at = list.size();
    list.resize(at + std::size(Corners));
    Vertex* out = list.data() + at;
    for (std::size_t corner : Corners) {
        Vertex v = m_vertices[corner];
        v.x += x;
        v.y += y;
        v.z += z;
        *out++ = v;
    }
}

HRESULT Sprite::DrawTriangles(const TexturePtr& texture, const std::vector<Vertex>& list) {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return E_FAIL;
    // Less than one triangle is a success with nothing to draw. Two quads are 12 vertices, so 4
    // triangles.
    if (list.size() < 3) return 0;
    graphics->SetTexture(texture, 0);
    graphics->DrawPrimitiveUP(D3DPT_TRIANGLELIST, unsigned(list.size() / 3), list.data(),
                              sizeof(Vertex), VertexFormat);
    graphics->SetTexture(NoTexture(), 0);
    return 0;
}

// Moves the centre to the origin, applies m, and moves back. Scaling by 2 about cx = 10 takes 15
// to 5, 10 and then 20, while 10 itself stays put.
void Sprite::PushAround(const Matrix& m, float cx, float cy, float cz) {
    Matrix t;
    VL4::Matrix4::Translation(-cx, -cy, -cz, t.data());
    m_transforms.push_back(t);
    m_transforms.push_back(m);
    VL4::Matrix4::Translation(cx, cy, cz, t.data());
    m_transforms.push_back(t);
}

void Sprite::Scale(float sx, float sy, float sz, float cx, float cy, float cz) {
    // Skipping a scale that changes nothing saves three matrices that Update would apply to each
    // corner.
    if (sx == 1.0f && sy == 1.0f && sz == 1.0f) return;
    Matrix m;
    VL4::Matrix4::Scaling(sx, sy, sz, m.data());
    PushAround(m, cx, cy, cz);
}

void Sprite::Rotate(float x, float y, float z, float cx, float cy, float cz) {
    if (x == 0.0f && y == 0.0f && z == 0.0f) return;
    Matrix m;
    VL4::Matrix4::RotationRollPitchYaw(x * DegreesToRadians, y * DegreesToRadians,
                                       z * DegreesToRadians, m.data());
    PushAround(m, cx, cy, cz);
}

void Sprite::Translate(float x, float y, float z) {
    if (x == 0.0f && y == 0.0f && z == 0.0f) return;
    Matrix m;
    VL4::Matrix4::Translation(x, y, z, m.data());
    m_transforms.push_back(m);
}

bool Sprite::SetTexture(const TexturePtr& texture, float srcX, float srcY, float srcW, float srcH,
                        float ox, float oy) {
    m_texture = texture;
    const float w = float(texture.width), h = float(texture.height);
    // The handle is already replaced here, while corners, coordinates and transforms stay as they
    // were. The test also keeps the divisions below from a zero size.
    if (!texture || !(w > 0) || !(h > 0)) return false;
    // Texels become fractions of the texture: srcX 32 and srcW 64 in a width of 128 give 0.25 to
    // 0.75.
    const float u0 = srcX / w, v0 = srcY / h, u1 = (srcX + srcW) / w, v1 = (srcY + srcH) / h;
    m_uv = {{{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}}};
    m_corners = {{{ox, oy, 0}, {srcW - ox, oy, 0}, {ox, srcH - oy, 0}, {srcW - ox, srcH - oy, 0}}};
    // Transforms pushed before this call are lost, so set the texture first.
    m_transforms.clear();
    return true;
}

bool Sprite::InitFromTexture(IUnknown* texture, const int size[2], float srcX, float srcY,
                             float srcW, float srcH, float ox, float oy) {
    if (!texture) return false;
    // Added before the handle is made, so the handle has a reference of its own and the caller
    // keeps theirs.
    texture->AddRef();
    TexturePtr held(texture);
    // The size comes from the caller, as SetTexture needs it on the handle to work out the
    // coordinates.
    held.width = held.imageWidth = size[0];
    held.height = held.imageHeight = size[1];
    return SetTexture(held, srcX, srcY, srcW, srcH, ox, oy);
}

} // namespace Mise
