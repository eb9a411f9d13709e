#pragma once
// Shows a textured triangle mesh that scripts build at run time: they size it with Resize, then
// write positions, per-corner texture coordinates, colours and position indexes through the
// members x, y, z, u, v, diffuse and index of the layout's script instance. Every update
// assembles the triangles, and Draw renders them with the picture of the layer's resource,
// either as screen positions or under the document's 3D projection. The mesh lives only in
// memory: a stored layout keeps its properties alone.
#include "mise/layout/LayoutBase.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Mise {

class IFSMeshLayout final : public LayoutBase<IFSMeshLayout> {
public:
    // Handed to the device as it lies in memory.
    struct FVF_VERTEX {
        float x, y, z;
        // rhw for screen positions, w for 3D ones; always 1.
        float rhw;
        std::uint32_t diffuse;
        float u, v;
    };
    struct Position {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };
    struct TexCoord {
        float u = 0.0f, v = 0.0f;
    };
    // The arrays the script members reach.
    enum class Element { X, Y, Z, U, V, Diffuse, Index };

    static Binder<IFSMeshLayout>& StaticBinder();
    // Every value and the mesh; the assembled triangles are shared with this layout.
    LayoutPtr Clone() override;
    // Assembles the triangles from the mesh. A triangle with a corner whose index lies outside
    // the positions is left out; corners after the last whole triangle are never drawn.
    HRESULT Update() override;
    // The triangles of the last update, at the layer's position of that update plus (x, y),
    // always with blend mode 1.
    HRESULT Draw(float x, float y) override;

    // The most positions, and the most corners, Resize grows a mesh to: far more than a scripted
    // mesh needs, and some 90 MiB at most with the triangles assembled and placed for drawing,
    // so a careless size cannot take the machine's memory.
    static constexpr int kMaxCount = 1 << 20;

    // New positions are (0, 0, 0), new corners index 0 with texture coordinate (0, 0) and colour
    // 0xFFFFFFFF. A negative count, one past kMaxCount (or one that cannot be held) changes
    // nothing and is false.
    virtual bool Resize(int positions, int corners);

    // Registers the script class "Mise::IFSMeshLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

    // What the script members read: 0 outside the valid indexes. Floats are x, y, z, u and v,
    // integers diffuse and index; asked for the other kind, they read 0 and ignore writes.
    SQFloat GetFloat(Element element, SQInteger i) const;
    SQInteger GetInteger(Element element, SQInteger i) const;
    // What they write: ignored outside the valid indexes.
    void SetFloat(Element element, SQInteger i, SQFloat value);
    void SetInteger(Element element, SQInteger i, SQInteger value);

    // Stored values, in the order of the property table.
    float roll_x = 0.0f, roll_y = 0.0f, roll_z = 0.0f;
    float cor_x = 0.0f, cor_y = 0.0f, cor_z = 0.0f;
    float scale_x = 1.0f, scale_y = 1.0f, scale_z = 1.0f;
    float cos_x = 0.0f, cos_y = 0.0f, cos_z = 0.0f;
    float alpha = 1.0f;
    std::int32_t blend = 1;
    std::int32_t colorR = 255, colorG = 255, colorB = 255;
    // 1: linear filtering; anything else: point.
    std::int32_t textureFilter = 0;
    // Screen positions when set, 3D positions otherwise.
    bool use_rhw = true;

    std::int32_t positionCount = 0;
    std::int32_t cornerCount = 0;
    std::vector<Position> positions;
    std::vector<TexCoord> uvs;
    std::vector<std::uint32_t> diffuse;
    std::vector<std::int32_t> indexes;

    // The triangles of the last update, three vertices each, and the indexes they came from.
    const std::shared_ptr<const std::vector<FVF_VERTEX>>& GetVertices() const { return m_vertices; }
    const std::shared_ptr<const std::vector<std::int32_t>>& GetIndexCopy() const {
        return m_indexCopy;
    }

private:
    // Points the owner's alias properties at the stored values and gives the instance its mesh
    // members; E_FAIL when the owner has no script table.
    HRESULT BindOwner(Layer& owner) override;

    // The owner layer's world position at the last update.
    float m_layerX = 0.0f, m_layerY = 0.0f, m_layerZ = 0.0f;
    std::shared_ptr<const std::vector<FVF_VERTEX>> m_vertices;
    std::shared_ptr<const std::vector<std::int32_t>> m_indexCopy;
    // A 3D vertex as the device takes it: the assembled vertex without its w, which is always 1.
    struct SpaceVertex {
        float x, y, z;
        std::uint32_t diffuse;
        float u, v;
    };
    // What Draw hands the device, made afresh from the assembled triangles each time, which stay
    // as assembled: screen vertices moved to the layer's position, or 3D vertices.
    std::vector<FVF_VERTEX> m_placed;
    std::vector<SpaceVertex> m_space;
};

} // namespace Mise
