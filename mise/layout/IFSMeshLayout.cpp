/*
 * Keeps a mesh that scripts fill in, expands it into a triangle list and draws that. BindOwner
 * hangs accessor tables on the layout's script instance; a write such as x[3] = 5 runs
 * AccessorSet, which finds the layout and changes one array entry. Update builds a new vertex list
 * from the arrays and notes the layer's world position, and Draw takes its vertices from that
 * list. Writes therefore show after the next Update, and Resize has to come before them, since an
 * index past the current sizes is ignored.
 */
#include "mise/layout/IFSMeshLayout.h"

#include "mise/graphics/IGraphics.h"
#include "mise/graphics/IGraphics3D.h"
#include "mise/graphics/Sprite.h"
#include "mise/layout/LayoutScript.h"
#include "mise/model/ClassNames.h"
#include "mise/model/Layer.h"
#include "mise/resource/ImageResource.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Mise {
namespace {

using namespace port::d3d9;
using Element = IFSMeshLayout::Element;

// Four position floats take 16 bytes, the colour 4 and the texture pair 8: together the 28 that
// ScreenFVF describes and Draw passes as the stride.
static_assert(sizeof(IFSMeshLayout::FVF_VERTEX) == 28, "the device reads the vertex as it lies");

constexpr DWORD ScreenFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The device has no 4-component untransformed position; with w always 1 the three others say
// the same.
constexpr DWORD SpaceFVF = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// These are the binder's property names, separate from the script names in RegisterClass: the
// rotation is roll.x here and roll_x there. The mesh arrays are not entered, so saving and loading
// through this binder passes them by.
void RegisterIFSMeshValues(TMemBinder<IFSMeshLayout>& t) {
    t.AddValue("roll.x", &IFSMeshLayout::roll_x);
    t.AddValue("roll.y", &IFSMeshLayout::roll_y);
    t.AddValue("roll.z", &IFSMeshLayout::roll_z);
    t.AddValue("cor_x", &IFSMeshLayout::cor_x);
    t.AddValue("cor_y", &IFSMeshLayout::cor_y);
    t.AddValue("cor_z", &IFSMeshLayout::cor_z);
    t.AddValue("scale.x", &IFSMeshLayout::scale_x);
    t.AddValue("scale.y", &IFSMeshLayout::scale_y);
    t.AddValue("scale.z", &IFSMeshLayout::scale_z);
    t.AddValue("cos_x", &IFSMeshLayout::cos_x);
    t.AddValue("cos_y", &IFSMeshLayout::cos_y);
    t.AddValue("cos_z", &IFSMeshLayout::cos_z);
    t.AddValue("alpha", &IFSMeshLayout::alpha);
    t.AddValue("blend", &IFSMeshLayout::blend);
    t.AddValue("textureFilter", &IFSMeshLayout::textureFilter);
    t.AddValue("colorR", &IFSMeshLayout::colorR);
    t.AddValue("colorG", &IFSMeshLayout::colorG);
    t.AddValue("colorB", &IFSMeshLayout::colorB);
    t.AddValue("use_rhw", &IFSMeshLayout::use_rhw);
}

// Has to agree with the cases in GetFloat and GetInteger: an element sent to the wrong one reads 0
// and loses its writes.
bool IsFloatElement(Element e) {
    return e != Element::Diffuse && e != Element::Index;
}

// Index i of an array whose valid length is count: the element, or null outside.
template <class V> auto* ElementAt(V& array, std::int32_t count, SQInteger i) {
    // The count and the vector are separate public fields, so the smaller one rules: with a count
    // of 6 and 4 entries, index 3 is found and 4 gives null. A negative count leaves no valid
    // index.
    const SQInteger valid = std::min<SQInteger>(count, SQInteger(std::min<std::size_t>(
                                                           array.size(), std::size_t(INT32_MAX))));
    return i >= 0 && i < valid ? &array[std::size_t(i)] : nullptr;
}

// The script members x, y, z, u, v, diffuse and index are tables whose delegate reads and
// writes the mesh through _get and _set. Their free variables: a weak reference to the layer's
// script table, whose "layout" slot names the layout, and the element. The weak reference
// keeps the table, which holds the layout's instance, which holds these members, from holding
// itself.
constexpr SQInteger GetTableAt = 3; // after this and the index
constexpr SQInteger SetTableAt = 4; // after this, the index and the value

// The mesh layout named by the "layout" slot of the script table that the weak reference at idx
// leads to; null when the table is gone or its layout is not a live mesh layout.
IFSMeshLayout* LayoutOf(HSQUIRRELVM vm, SQInteger idx) {
    // The slot is read afresh at each access, so once the layer holds another mesh layout,
    // accessors made earlier reach that one.
    const SQInteger top = sq_gettop(vm);
    IFSMeshLayout* layout = nullptr;
    if (SQ_SUCCEEDED(sq_getweakrefval(vm, idx)) && sq_gettype(vm, -1) == OT_TABLE) {
        sq_pushstring(vm, "layout", -1);
        if (SQ_SUCCEEDED(sq_rawget(vm, -2)))
            layout = Sqrat::ClassType<IFSMeshLayout>::Find(vm, -1);
    }
    sq_settop(vm, top);
    return layout;
}

// A key that is not a number names no element: thrown as null, the VM's "no such slot".
SQInteger NoSuchSlot(HSQUIRRELVM vm) {
    sq_pushnull(vm);
    return sq_throwobject(vm);
}

// Runs for a read such as x[2]. A layout that is gone reads as 0 without an error, just like an
// index outside the mesh. A float index is truncated, so 2.7 reads entry 2.
SQInteger AccessorGet(HSQUIRRELVM vm) {
    // The VM puts the free variables right after the arguments, so an extra or missing argument
    // would shift them. Exactly four entries are expected: this, the index and the two variables.
    if (sq_gettop(vm) != GetTableAt + 1) return Sqrat::detail::WrongCount(vm);
    SQInteger element = 0, i = 0;
    sq_getinteger(vm, GetTableAt + 1, &element);
    if (SQ_FAILED(sq_getinteger(vm, 2, &i))) return NoSuchSlot(vm);
    const auto e = Element(element);
    IFSMeshLayout* layout = LayoutOf(vm, GetTableAt);
    if (IsFloatElement(e))
        sq_pushfloat(vm, layout ? layout->GetFloat(e, i) : 0.0f);
    else
        sq_pushinteger(vm, layout ? layout->GetInteger(e, i) : 0);
    return 1;
}

// Runs for a write such as x[2] = 5. The value is checked before the layout is looked up, so a
// string raises an error even when the layout is gone, while a number is then dropped silently.
SQInteger AccessorSet(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != SetTableAt + 1) return Sqrat::detail::WrongCount(vm);
    SQInteger element = 0, i = 0;
    sq_getinteger(vm, SetTableAt + 1, &element);
    if (SQ_FAILED(sq_getinteger(vm, 2, &i))) return NoSuchSlot(vm);
    const auto e = Element(element);
    SQFloat f = 0.0f;
    SQInteger n = 0;
    const bool number = IsFloatElement(e) ? SQ_SUCCEEDED(sq_getfloat(vm, 3, &f))
                                          : SQ_SUCCEEDED(sq_getinteger(vm, 3, &n));
    if (!number) return sq_throwerror(vm, "a mesh element takes a number");
    if (IFSMeshLayout* layout = LayoutOf(vm, SetTableAt)) {
        if (IsFloatElement(e))
            layout->SetFloat(e, i, f);
        else
            layout->SetInteger(e, i, n);
    }
    return 0;
}

// instance[name] := a new accessor table of the element; false when it cannot be set.
bool SetAccessor(HSQUIRRELVM vm, const Sqrat::Object& instance, const Sqrat::Object& table,
                 const char* name, Element element) {
    // The stack grows as instance, name, empty table, delegate. The table itself stays empty, so
    // that an index finds no slot in it and falls to the delegate's _get or _set.
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, instance.GetObject());
    sq_pushstring(vm, name, -1);
    sq_newtable(vm);
    sq_newtable(vm);
    const std::pair<const char*, SQFUNCTION> methods[] = {{"_get", &AccessorGet},
                                                          {"_set", &AccessorSet}};
    for (const auto& [method, fn] : methods) {
        sq_pushstring(vm, method, -1);
        sq_pushobject(vm, table.GetObject());
        // Replaces the strong reference with a weak one. Removing the strong one also leaves the
        // method name directly under the finished closure, where sq_newslot takes its key from.
        sq_weakref(vm, -1);
        sq_remove(vm, -2);
        sq_pushinteger(vm, SQInteger(element));
        sq_newclosure(vm, fn, 2);
        sq_setnativeclosurename(vm, -1, method);
        sq_newslot(vm, -3, SQFalse);
    }
    // sq_setdelegate takes the delegate off the stack, then sq_set the name and the table. A
    // Squirrel instance accepts no new slots, so the name must already be a member of its class.
    const bool set = SQ_SUCCEEDED(sq_setdelegate(vm, -2)) && SQ_SUCCEEDED(sq_set(vm, -3));
    if (!set) sq_reseterror(vm);
    sq_settop(vm, top);
    return set;
}

} // namespace

Binder<IFSMeshLayout>& IFSMeshLayout::StaticBinder() {
    static Binder<IFSMeshLayout> binder(std::string(Names::IFSMeshLayout.name),
                                        Names::IFSMeshLayout.Alias(), &RegisterIFSMeshValues);
    return binder;
}

// The mesh arrays are copied, so the two meshes can change apart. The assembled lists can be
// shared because they are const and Update replaces them instead of writing into them.
LayoutPtr IFSMeshLayout::Clone() {
    auto* copy = new (std::nothrow) IFSMeshLayout();
    if (!copy) return nullptr;
    LayoutPtr held = AdoptLayout(copy);
    copy->roll_x = roll_x, copy->roll_y = roll_y, copy->roll_z = roll_z;
    copy->cor_x = cor_x, copy->cor_y = cor_y, copy->cor_z = cor_z;
    copy->scale_x = scale_x, copy->scale_y = scale_y, copy->scale_z = scale_z;
    copy->cos_x = cos_x, copy->cos_y = cos_y, copy->cos_z = cos_z;
    copy->alpha = alpha;
    copy->blend = blend;
    copy->colorR = colorR, copy->colorG = colorG, copy->colorB = colorB;
    copy->textureFilter = textureFilter;
    copy->use_rhw = use_rhw;
    copy->positionCount = positionCount;
    copy->cornerCount = cornerCount;
    copy->positions = positions;
    copy->uvs = uvs;
    copy->diffuse = diffuse;
    copy->indexes = indexes;
    // The noted position goes with its triangles, so the copy can be drawn in the same place
    // before its first Update.
    copy->m_layerX = m_layerX, copy->m_layerY = m_layerY, copy->m_layerZ = m_layerZ;
    copy->m_vertices = m_vertices;
    copy->m_indexCopy = m_indexCopy;
    if (std::shared_ptr<Layer> owner = GetLayer()) copy->LayerLayout::SetLayer(owner);
    return held;
}

// Entries that fit the new sizes keep their values: going from 6 corners to 9 keeps the first six
// and adds three that use position 0. Shrinking the positions leaves the indexes alone, and Update
// then skips triangles that point past the end.
bool IFSMeshLayout::Resize(int positionsWanted, int corners) {
    if (positionsWanted < 0 || corners < 0 || positionsWanted > kMaxCount || corners > kMaxCount)
        return false;
    try {
        // Built aside, so that a failed allocation leaves the mesh as it was.
        std::vector<Position> p = positions;
        std::vector<TexCoord> t = uvs;
        std::vector<std::uint32_t> d = diffuse;
        std::vector<std::int32_t> n = indexes;
        p.resize(std::size_t(positionsWanted));
        t.resize(std::size_t(corners));
        d.resize(std::size_t(corners), 0xFFFFFFFFu);
        n.resize(std::size_t(corners), 0);
        // Swapping these vectors does not throw, so the four arrays change together or not at all,
        // and the counts follow only on success.
        positions.swap(p);
        uvs.swap(t);
        diffuse.swap(d);
        indexes.swap(n);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    positionCount = positionsWanted;
    cornerCount = corners;
    return true;
}

// Positions and corners have separate ranges: with 4 positions and 6 corners, index 5 reads a u
// but gives 0 for x.
SQFloat IFSMeshLayout::GetFloat(Element element, SQInteger i) const {
    switch (element) {
    case Element::X:
    case Element::Y:
    case Element::Z: {
        const Position* p = ElementAt(positions, positionCount, i);
        if (!p) return 0.0f;
        return element == Element::X ? p->x : element == Element::Y ? p->y : p->z;
    }
    case Element::U:
    case Element::V: {
        const TexCoord* t = ElementAt(uvs, cornerCount, i);
        if (!t) return 0.0f;
        return element == Element::U ? t->u : t->v;
    }
    default:
        return 0.0f;
    }
}

SQInteger IFSMeshLayout::GetInteger(Element element, SQInteger i) const {
    if (element == Element::Diffuse) {
        const std::uint32_t* d = ElementAt(diffuse, cornerCount, i);
        // The colour 0xFFFFFFFF reads as 4294967295 where SQInteger has 64 bits and as -1 where it
        // has 32.
        return d ? SQInteger(*d) : 0;
    }
    if (element == Element::Index) {
        const std::int32_t* n = ElementAt(indexes, cornerCount, i);
        return n ? SQInteger(*n) : 0;
    }
    return 0;
}

void IFSMeshLayout::SetFloat(Element element, SQInteger i, SQFloat value) {
    switch (element) {
    case Element::X:
    case Element::Y:
    case Element::Z:
        if (Position* p = ElementAt(positions, positionCount, i))
            (element == Element::X ? p->x : element == Element::Y ? p->y : p->z) = value;
        return;
    case Element::U:
    case Element::V:
        if (TexCoord* t = ElementAt(uvs, cornerCount, i))
            (element == Element::U ? t->u : t->v) = value;
        return;
    default:
        return;
    }
}

// Values are narrowed to 32 bits, so -1 stores the colour 0xFFFFFFFF. An index is stored without
// comparing it to the positions; Update does that.
void IFSMeshLayout::SetInteger(Element element, SQInteger i, SQInteger value) {
    if (element == Element::Diffuse) {
        if (std::uint32_t* d = ElementAt(diffuse, cornerCount, i)) *d = std::uint32_t(value);
    } else if (element == Element::Index) {
        if (std::int32_t* n = ElementAt(indexes, cornerCount, i)) *n = std::int32_t(value);
    }
}

// A hidden layer returns success before anything is touched, so the triangles and position of the
// previous assembly remain.
HRESULT IFSMeshLayout::Update() {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    if (!owner->resource) return E_FAIL;
    owner->GetWorldPosition(&m_layerX, &m_layerY, &m_layerZ);

    // The vectors are public and may differ in length, so a corner counts only if it has an index,
    // a texture coordinate and a colour. With 8 such corners, 8 - 8 % 3 reserves room for 6
    // vertices.
    const std::size_t corners = std::min({indexes.size(), uvs.size(), diffuse.size()});
    // New lists are made instead of refilling the old ones, which a clone or a holder of
    // GetVertices may still share.
    auto vertices = std::make_shared<std::vector<FVF_VERTEX>>();
    auto indexCopy = std::make_shared<std::vector<std::int32_t>>();
    vertices->reserve(corners - corners % 3);
    indexCopy->reserve(corners - corners % 3);
    auto inside = [&](std::size_t corner) {
        const std::int32_t at = indexes[corner];
        return at >= 0 && std::size_t(at) < positions.size();
    };
    for (std::size_t first = 0; first + 3 <= corners; first += 3) {
        // One bad corner drops the whole triangle: leaving out a single vertex would shift the
        // later ones into wrong triangles.
        if (!inside(first) || !inside(first + 1) || !inside(first + 2)) continue;
        for (std::size_t i = first; i < first + 3; ++i) {
            // A position used twice is written twice: indexes 0, 1, 2, 2, 1, 3 over four positions
            // give six vertices. Colour and texture coordinate belong to the corner, so triangles
            // sharing a position can differ in both.
            const Position& p = positions[std::size_t(indexes[i])];
            vertices->push_back({p.x, p.y, p.z, 1.0f, diffuse[i], uvs[i].u, uvs[i].v});
            indexCopy->push_back(indexes[i]);
        }
    }
    m_vertices = std::move(vertices);
    m_indexCopy = std::move(indexCopy);
    // Brings the counts back in line with vectors that were changed without Resize.
    positionCount = std::int32_t(std::min<std::size_t>(positions.size(), INT32_MAX));
    cornerCount = std::int32_t(std::min<std::size_t>(indexes.size(), INT32_MAX));
    return 0;
}

HRESULT IFSMeshLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    // Render targets and nested documents answer as image resources.
    ImageResource* image = owner->resource ? QueryAs<ImageResource>(owner->resource.get()) : nullptr;
    if (!image) return E_FAIL;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return E_FAIL;

    graphics->SetZState(false, false);
    // The blend states are only read here, ahead of SetBlendMode; for the states set below, the
    // call's result is kept as the former value.
    const DWORD srcBlend = graphics->GetRenderState(D3DRS_SRCBLEND);
    const DWORD destBlend = graphics->GetRenderState(D3DRS_DESTBLEND);
    const DWORD blendOp = graphics->GetRenderState(D3DRS_BLENDOP);
    const DWORD alphaBlend = graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    const DWORD lighting = graphics->SetRenderState(D3DRS_LIGHTING, 0);
    constexpr D3DSAMPLERSTATETYPE Filters[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                               D3DSAMP_MIPFILTER};
    const DWORD filter = textureFilter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    DWORD kept[3];
    for (int i = 0; i < 3; ++i) kept[i] = graphics->SetSamplerState(0, Filters[i], filter);
    // Without the 3D interface the offset is skipped. Otherwise the layer's position joins the
    // present offset: 10, with the layer at 100 and x of 5, becomes 115, and 10 is put back at the
    // end.
    auto* transform = dynamic_cast<IGraphics3D*>(graphics);
    float offsetX = 0.0f, offsetY = 0.0f;
    if (transform) {
        transform->GetProjectionOffset(&offsetX, &offsetY);
        transform->SetProjectionOffset(offsetX + m_layerX + x, offsetY + m_layerY + y);
    }
    graphics->SetAlphaBlend(true, false);
    // The mesh is always blended normally, whatever the layer's blend says.
    graphics->SetBlendMode(1);

    // Before the first Update there is no list, and it is empty when no triangle was valid; either
    // way the restoring calls below still run.
    const std::vector<FVF_VERTEX>* built = m_vertices.get();
    if (built && built->size() >= 3) {
        graphics->SetTexture(image->texture, 0);
        const unsigned triangles = unsigned(built->size() / 3);
        if (use_rhw) {
            // The assembled triangles stay where the update put them: a second draw before the
            // next update places them the same way.
            m_placed.assign(built->begin(), built->end());
            // Pre-transformed vertices bypass the projection, so the position is added here: a
            // vertex at 20, the layer at 100 and x of 5 give 125.
            for (FVF_VERTEX& v : m_placed) {
                v.x += m_layerX + x;
                v.y += m_layerY + y;
                v.z += m_layerZ;
            }
            graphics->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, m_placed.data(),
                                      sizeof(FVF_VERTEX), ScreenFVF);
        } else {
            // Dropping w leaves 24 bytes per vertex, as SpaceFVF describes. The layer's position
            // is not added, because the projection offset already carries it.
            m_space.clear();
            for (const FVF_VERTEX& v : *built) m_space.push_back({v.x, v.y, v.z, v.diffuse, v.u, v.v});
            graphics->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, m_space.data(),
                                      sizeof(SpaceVertex), SpaceFVF);
        }
        graphics->SetTexture(NoTexture(), 0);
    }

    if (transform) transform->SetProjectionOffset(offsetX, offsetY);
    graphics->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    graphics->SetRenderState(D3DRS_DESTBLEND, destBlend);
    graphics->SetRenderState(D3DRS_BLENDOP, blendOp);
    graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
    graphics->SetRenderState(D3DRS_LIGHTING, lighting);
    for (int i = 0; i < 3; ++i) graphics->SetSamplerState(0, Filters[i], kept[i]);
    return 0;
}

static_assert(IFSMeshLayout::kMaxCount == 1048576, "Resize's description names the cap");

HRESULT IFSMeshLayout::RegisterClass(HSQUIRRELVM vm) {
    return RegisterLayoutClass<IFSMeshLayout>(vm, "Mise::IFSMeshLayout", [](auto& c) {
        c.Doc("a textured triangle mesh scripts build: Resize, then write the arrays x, y, z, "
              "u, v, diffuse and index; a layer's layout member");
        c.Func("Resize", &IFSMeshLayout::Resize,
               "(positions, corners) sizes the mesh; false, changing nothing, for a negative "
               "count or one past 1048576 (the most positions, and the most corners, a mesh "
               "holds)")
            .Var("roll_x", &IFSMeshLayout::roll_x, "the rotation about x, in degrees")
            .Var("roll_y", &IFSMeshLayout::roll_y, "the rotation about y, in degrees")
            .Var("roll_z", &IFSMeshLayout::roll_z, "the rotation about z, in degrees")
            .Var("cor_x", &IFSMeshLayout::cor_x, "the centre of rotation, x")
            .Var("cor_y", &IFSMeshLayout::cor_y, "the centre of rotation, y")
            .Var("cor_z", &IFSMeshLayout::cor_z, "the centre of rotation, z")
            .Var("scale_x", &IFSMeshLayout::scale_x, "the scale x")
            .Var("scale_y", &IFSMeshLayout::scale_y, "the scale y")
            .Var("scale_z", &IFSMeshLayout::scale_z, "the scale z")
            .Var("cos_x", &IFSMeshLayout::cos_x, "the centre of scaling, x")
            .Var("cos_y", &IFSMeshLayout::cos_y, "the centre of scaling, y")
            .Var("cos_z", &IFSMeshLayout::cos_z, "the centre of scaling, z")
            .Var("alpha", &IFSMeshLayout::alpha, "the opacity, 0 to 1")
            .Var("blend", &IFSMeshLayout::blend, "the blend mode")
            .Var("textureFilter", &IFSMeshLayout::textureFilter, "the texture filter")
            .Var("use_rhw", &IFSMeshLayout::use_rhw,
                 "true: positions are screen pixels; false: under the document's 3D projection");
        // BindOwner lists the same names to give each instance its accessor tables, so a name
        // added there has to be added here too.
        const std::pair<const char*, const char*> members[] = {
            {"x", "the positions' x, by position (written as x[i] = value)"},
            {"y", "the positions' y"},
            {"z", "the positions' z"},
            {"u", "the texture coordinate u, by corner"},
            {"v", "the texture coordinate v, by corner"},
            {"diffuse", "the colour 0xAARRGGBB, by corner"},
            {"index", "the position each corner uses; three corners make a triangle"},
        };
        for (const auto& [member, text] : members)
            c.Member(member, text);
    });
}

// Relies on BindScript having stored the layout's instance first, since the "layout" slot is read
// back below.
HRESULT IFSMeshLayout::BindOwner(Layer& owner) {
    const Sqrat::Object table = owner.GetScriptTable();
    if (table.GetType() != OT_TABLE) return E_FAIL;

    // The owner's properties now point into this object. AliasOwner remembers the address of
    // alpha, by which the destructor tells whether the aliases are still its own and must be
    // cleared.
    AliasPtr& alias = AliasOwner(owner, alpha);
    alias.roll_x = &roll_x, alias.roll_y = &roll_y, alias.roll_z = &roll_z;
    alias.cor_x = &cor_x, alias.cor_y = &cor_y, alias.cor_z = &cor_z;
    alias.scale_x = &scale_x, alias.scale_y = &scale_y, alias.scale_z = &scale_z;
    alias.cos_x = &cos_x, alias.cos_y = &cos_y, alias.cos_z = &cos_z;
    alias.blend = &blend;
    alias.colorR = &colorR, alias.colorG = &colorG, alias.colorB = &colorB;

    const Sqrat::Object instance = table.GetSlot("layout");
    const std::pair<const char*, Element> members[] = {
        {"x", Element::X}, {"y", Element::Y},   {"z", Element::Z},         {"u", Element::U},
        {"v", Element::V}, {"diffuse", Element::Diffuse}, {"index", Element::Index},
    };
    for (const auto& [name, element] : members)
        if (!SetAccessor(instance.GetVM(), instance, table, name, element)) return E_FAIL;
    return 0;
}

} // namespace Mise
