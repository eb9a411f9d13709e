/*
 * Keeps the placements of a tile map, finds those a view can show and draws them as textured
 * quads. A view goes through UpdateView, which has CollectChips search an index sorted by
 * position, builds missing sprites and leaves a draw list with offsets; Draw then sends that list
 * out, so UpdateView has to come first. The chip and texture caches run parallel to the placements
 * by index, so code that reorders or replaces placements also lets the caches go. Moves clear a
 * flag or raise a shared counter, and the next search rebuilds the index from that. Save and Load
 * store the placements as fixed-size records after the base layout's own data.
 */
#include "mise/layout/Map2DLayout.h"

#include "mise/binder/RecordIO.h"
#include "mise/graphics/IGraphics.h"
#include "mise/layout/LayoutAlpha.h"
#include "mise/model/ClassNames.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/resource/TextureResourceInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>

namespace Mise {
namespace {

using namespace port::d3d9;

// Ten fields of four bytes, at offsets 0 to 36. Save writes this size ahead of the records, and
// Load goes by the size it reads, so records of another length can still be read.
constexpr std::uint32_t StoredPlacementBytes = 40;
// What of a longer placement record is read: the stored part and the positions after it.
constexpr std::uint32_t ReadPlacementBytes = 84;
// How far ahead the view's walks ask for the placements and sprites they will read.
constexpr int PrefetchAhead = 4;

// The placements are not in this list; Save and Load write and read them by hand after the base
// class's part.
void RegisterMap2DValues(TMemBinder<Map2DLayout>& t) {
    t.AddValue("layerType", &Map2DLayout::layerType);
    t.AddValue("maxChipWidth", &Map2DLayout::maxChipWidth);
    t.AddValue("maxChipHeight", &Map2DLayout::maxChipHeight);
    t.AddValue("blend", &Map2DLayout::blend);
    t.AddValue("textureFilter", &Map2DLayout::textureFilter);
    t.AddValue("curringType", &Map2DLayout::curringType);
    t.AddValue("mapChipLeft", &Map2DLayout::mapChipLeft);
    t.AddValue("mapChipRight", &Map2DLayout::mapChipRight);
    t.AddValue("mapChipTop", &Map2DLayout::mapChipTop);
    t.AddValue("mapChipBottom", &Map2DLayout::mapChipBottom);
    t.AddValue("alpha", &Map2DLayout::alpha);
    t.AddValue("scale", &Map2DLayout::scale);
    t.AddValue("zTestEnable", &Map2DLayout::zTestEnable);
    t.AddValue("zWriteEnable", &Map2DLayout::zWriteEnable);
    t.AddValue("alphaTestEnable", &Map2DLayout::alphaTestEnable);
}

// A float truncated towards zero; a value outside the int range (or NaN) gives INT_MIN, the
// processor's answer, which makes an unbounded view select nothing.
int TruncToInt(double value) {
    // The test is negated because a NaN fails both comparisons and so lands in the INT_MIN branch.
    // 2147483648.0 is already outside, while -0.5 is inside and gives 0.
    if (!(value >= -2147483648.0 && value < 2147483648.0)) return INT_MIN;
    return int(value);
}

// Callers add and subtract in 64 bits and narrow here: an edge at 2147483647 less one at -1 is
// 2147483648, which is held at 2147483647 instead of wrapping to a negative width.
int ClampToInt(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Copies the bytes out because a field in a byte buffer need not be aligned for T. The caller must
// keep at + sizeof(T) inside the buffer; nothing here checks it.
template <class T> T Field(const std::uint8_t* bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}
// T comes from the argument, so the argument's type decides how many bytes are written: 1.0f fills
// four, while 1.0 would fill eight and run over the next field.
template <class T> void PutField(std::uint8_t* bytes, std::size_t at, T value) {
    std::memcpy(bytes + at, &value, sizeof value);
}

// GetChipLayout(index): the placement, or null out of range.
SQInteger PushChipLayout(HSQUIRRELVM v) {
    Map2DLayout* self = nullptr;
    try {
        // Stack position 1 is the object the method was called on. Get throws when it is something
        // else, and that must become a Squirrel error here, as a C++ exception must not pass
        // through the VM's C code.
        self = Sqrat::ClassType<Map2DLayout>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return sq_throwerror(v, "Invalid arguments.");
    }
    SQInteger index = 0;
    // The object itself counts in the stack's top, so 2 means exactly one argument.
    if (sq_gettop(v) != 2 || SQ_FAILED(sq_getinteger(v, 2, &index)))
        return sq_throwerror(v, "Invalid arguments.");
    // An index outside the map is an ordinary answer, null, and not an error. The 1 returned tells
    // Squirrel that the value on top of the stack is the result.
    if (index < 0 || index >= SQInteger(self->Placements().size())) {
        sq_pushnull(v);
        return 1;
    }
    // The reference is copied, not the placement, so what a script sets through it changes the
    // map's own placement.
    Sqrat::ClassType<ChipLayoutRef>::PushCopy(v, self->RefOf(int(index)));
    return 1;
}

void RegisterChipLayout(HSQUIRRELVM vm) {
    // Placements come from their map; one a script made would refer to none.
    Sqrat::Class<ChipLayoutRef, Sqrat::CopyOnly<ChipLayoutRef>> c(vm, "Mise::ChipLayout");
    c.Doc("one placement of a chip on a tile map");
    // left, top and the two f_ properties have setters of their own, while the rest write their
    // field through the generic Set. A property that changes where the search finds a placement
    // has to count a move, as SetLeft does.
    c.Prop("chipID", &ChipLayoutRef::Get<&ChipLayout::chipID>,
           &ChipLayoutRef::Set<&ChipLayout::chipID>, "the chip placed")
        .Prop("left", &ChipLayoutRef::Get<&ChipLayout::left>, &ChipLayoutRef::SetLeft,
              "where it is, x")
        .Prop("top", &ChipLayoutRef::Get<&ChipLayout::top>, &ChipLayoutRef::SetTop,
              "where it is, y")
        .Prop("layoutID", &ChipLayoutRef::Get<&ChipLayout::layoutID>,
              &ChipLayoutRef::Set<&ChipLayout::layoutID>, "an id for scripts")
        .Prop("visible", &ChipLayoutRef::Get<&ChipLayout::visible>,
              &ChipLayoutRef::Set<&ChipLayout::visible>, "whether it is drawn")
        .Prop("alpha", &ChipLayoutRef::Get<&ChipLayout::alpha>,
              &ChipLayoutRef::Set<&ChipLayout::alpha>, "its opacity, 0 to 1")
        .Prop("renderLeft", &ChipLayoutRef::Get<&ChipLayout::renderLeft>,
              &ChipLayoutRef::Set<&ChipLayout::renderLeft>, "where it was last drawn, x")
        .Prop("renderTop", &ChipLayoutRef::Get<&ChipLayout::renderTop>,
              &ChipLayoutRef::Set<&ChipLayout::renderTop>, "where it was last drawn, y")
        .Prop("f_left", &ChipLayoutRef::GetFLeft, &ChipLayoutRef::SetFLeft,
              "left plus the layer's position, as a float; setting it moves the placement")
        .Prop("f_top", &ChipLayoutRef::GetFTop, &ChipLayoutRef::SetFTop,
              "top plus the layer's position, as a float");
}

} // namespace

namespace {
// Tells the map that its search index is out of date. The counter is held weakly, so a script's
// reference that outlives it changes nothing here.
void CountMove(const std::weak_ptr<std::uint32_t>& moves) {
    if (const auto count = moves.lock()) ++*count;
}
} // namespace

// left is the first key of the search index. CollectChips compares the counter with its value at
// the last indexing and sorts again when they differ, so many moves between two views cost one
// rebuild.
void ChipLayoutRef::SetLeft(std::int32_t v) {
    placement->left = v;
    CountMove(moves);
}

// top orders the placements within a run of equal left, so a change here makes the index stale
// too.
void ChipLayoutRef::SetTop(std::int32_t v) {
    placement->top = v;
    CountMove(moves);
}

// Stores the float as given and its whole part as left: 12.75 gives left 12, and -12.75 gives -12.
void ChipLayoutRef::SetFLeft(float v) {
    placement->f_left = v;
    placement->left = TruncToInt(v);
    CountMove(moves);
}

// at() throws for an index outside the map, so callers check the range first, as PushChipLayout
// does. The counter goes along so that the reference can report moves.
ChipLayoutRef Map2DLayout::RefOf(int index) const {
    return ChipLayoutRef{m_placements.at(std::size_t(index)), m_moves};
}

// One binder serves all layouts of this class. It is built at the first call, which C++ makes safe
// even when threads race for it.
Binder<Map2DLayout>& Map2DLayout::StaticBinder() {
    static Binder<Map2DLayout> binder(std::string(Names::Map2DLayout.name),
                                      Names::Map2DLayout.Alias(), &RegisterMap2DValues);
    return binder;
}

// Writes the base layout's data, the number of placements, the record size and then the records. A
// false return can leave part of this in the stream.
bool Map2DLayout::Save(IFileIO* io) {
    if (!io) return false;
    // Arranging first puts up-to-date bounds and the sorted order into the records. It reorders
    // the live map too, so an index taken before a save may name another placement afterwards.
    // Without an owner or a chip table the placements are written as they stand.
    PreArrangement();
    const float liveScale = scale;
    // The base part is written while scale is 1, so a scale set at run time stays out of it. The
    // live value comes back before the result is tested, so a failed save does not lose it.
    scale = 1.0f;
    const bool saved = LayoutBase::Save(io);
    scale = liveScale;
    if (!saved || !WriteU32(io, std::uint32_t(m_placements.size())) ||
        !WriteU32(io, StoredPlacementBytes))
        return false;
    for (const ChipLayoutPtr& p : m_placements) {
        std::uint8_t bytes[StoredPlacementBytes];
        // These offsets must match those in Load. visible, alpha and layoutID are not stored; Load
        // gives them fresh values.
        PutField(bytes, 0, p->chipID);
        PutField(bytes, 4, p->left);
        PutField(bytes, 8, p->top);
        PutField(bytes, 12, p->scaleX);
        PutField(bytes, 16, p->scaleY);
        PutField(bytes, 20, p->rotation);
        PutField(bytes, 24, p->boundLeft);
        PutField(bytes, 28, p->boundTop);
        PutField(bytes, 32, p->boundWidth);
        PutField(bytes, 36, p->boundHeight);
        if (!WriteExact(io, bytes, StoredPlacementBytes)) return false;
    }
    return true;
}

bool Map2DLayout::Load(IFileIO* io, int version) {
    if (!LayoutBase::Load(io, version)) return false;
    std::uint32_t count = 0, size = 0;
    if (!ReadU32(io, count) || !ReadU32(io, size)) return false;
    // A count the stream cannot hold is damage, also for records of no bytes.
    if (const auto left = RemainingBytes(io);
        left && std::uint64_t(count) * std::max<std::uint32_t>(size, 1) > *left)
        return false;
    // The old placements go only after the header has been read and checked. The caches and draw
    // list are tied to them, and the index names them by position, so these go at the same time.
    m_placements.clear();
    m_chipCache.clear();
    m_textureRefs.clear();
    m_drawList.clear();
    m_indexed = false;
    // With a size of 100, 84 bytes are read and 16 skipped per record; with 40, 40 are read and
    // none skipped. Skipping the rest keeps the next record aligned with the stream.
    const std::uint32_t kept = std::min(size, ReadPlacementBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        // A short record leaves its missing fields at these defaults: zero, but 1 for both scales.
        // A record of 12 bytes thus gives an unscaled, unrotated placement instead of one shrunk
        // to nothing.
        std::uint8_t bytes[ReadPlacementBytes] = {};
        PutField(bytes, 12, 1.0f);
        PutField(bytes, 16, 1.0f);
        // A failure here leaves the placements read so far in the map.
        if (!ReadExact(io, bytes, kept) || !SkipBytes(io, size - kept)) return false;
        auto p = std::make_shared<ChipLayout>();
        p->chipID = Field<std::uint32_t>(bytes, 0);
        p->left = Field<std::int32_t>(bytes, 4);
        p->top = Field<std::int32_t>(bytes, 8);
        p->scaleX = Field<float>(bytes, 12);
        p->scaleY = Field<float>(bytes, 16);
        p->rotation = Field<float>(bytes, 20);
        p->boundLeft = Field<std::int32_t>(bytes, 24);
        p->boundTop = Field<std::int32_t>(bytes, 28);
        p->boundWidth = Field<std::int32_t>(bytes, 32);
        p->boundHeight = Field<std::int32_t>(bytes, 36);
        // Offsets from 40 on exist only in longer records; after a 40-byte record these four
        // positions are 0. Bytes 48 to 75 of a long record are read but not taken over.
        p->f_left = Field<float>(bytes, 40);
        p->f_top = Field<float>(bytes, 44);
        p->renderLeft = Field<float>(bytes, 76);
        p->renderTop = Field<float>(bytes, 80);
        // The ID is the place in the stream. PreArrangement may reorder the placements later, but
        // the ID stays with its placement.
        p->layoutID = std::int32_t(i);
        p->visible = true;
        p->alpha = 1.0f;
        m_placements.push_back(std::move(p));
    }
    return true;
}

// The placements are copied one by one, so moving one in the copy leaves the original alone. Their
// sprites are shared pointers, so both maps hold the same sprites until one of them drops or
// rebuilds its own. Returns null when the layout cannot be allocated.
LayoutPtr Map2DLayout::Clone() {
    auto* copy = new (std::nothrow) Map2DLayout();
    if (!copy) return nullptr;
    copy->layerType = layerType;
    copy->maxChipWidth = maxChipWidth, copy->maxChipHeight = maxChipHeight;
    copy->mapChipLeft = mapChipLeft, copy->mapChipTop = mapChipTop;
    copy->mapChipRight = mapChipRight, copy->mapChipBottom = mapChipBottom;
    copy->alpha = alpha, copy->scale = scale;
    copy->blend = blend, copy->textureFilter = textureFilter;
    copy->zTestEnable = zTestEnable, copy->zWriteEnable = zWriteEnable;
    copy->alphaTestEnable = alphaTestEnable, copy->curringType = curringType;
    for (const ChipLayoutPtr& p : m_placements)
        copy->m_placements.push_back(std::make_shared<ChipLayout>(*p));
    copy->m_chipCache = m_chipCache;
    copy->m_textureRefs = m_textureRefs;
    copy->m_chipTable = m_chipTable;
    copy->m_rectRevision = m_rectRevision;
    copy->m_tileResource = m_tileResource;
    copy->m_viewX = m_viewX, copy->m_viewY = m_viewY, copy->m_viewZ = m_viewZ;
    copy->m_drawList = m_drawList;
    copy->m_searchHint = m_searchHint;
    // Makes the copy's next SetLayer drop the resource and load no textures. That call clears the
    // flag, and as the resource is then null, the next ResolveTileResource calls SetLayer again,
    // which this time takes the layer's resource in full.
    copy->m_cloned = true;
    // The base's SetLayer is named outright, because the override would use up the cloned flag and
    // drop the resource and caches just copied.
    if (std::shared_ptr<Layer> owner = GetLayer()) copy->LayerLayout::SetLayer(owner);
    return AdoptLayout(copy);
}

// Takes the placements in the order given, without sorting them or working out bounds;
// PreArrangement does that.
void Map2DLayout::SetPlacements(std::vector<ChipLayout> placements) {
    m_placements.clear();
    m_chipCache.clear();
    m_textureRefs.clear();
    m_drawList.clear();
    m_indexed = false;
    for (ChipLayout& p : placements) {
        // A sprite that came along was cut for another map's scale, alpha and texture, so
        // UpdateView has to build a new one.
        p.sprite.reset();
        m_placements.push_back(std::make_shared<ChipLayout>(std::move(p)));
    }
}

// The draw list holds its sprites by shared pointer, so a dropped sprite can still be drawn until
// the next UpdateView rewrites the list.
void Map2DLayout::DropSprites() {
    for (const ChipLayoutPtr& p : m_placements)
        p->sprite.reset();
}

// The pointer is not owned: it stays valid while m_tileResource holds the resource. Null means no
// resource, or one of another kind.
TileResource* Map2DLayout::GetTileResource() {
    void* out = nullptr;
    if (!m_tileResource || !m_tileResource->QueryInterface(typeid(TileResource), &out))
        return nullptr;
    return static_cast<TileResource*>(out);
}

// Binds the map to a layer and the layer's tile resource. A resource of another kind gives E_FAIL
// before anything is changed, so the earlier binding stays.
HRESULT Map2DLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
    if (!layer) return E_FAIL;
    TileResource* tiles = nullptr;
    if (!layer->resource || m_cloned) {
        m_tileResource.reset();
        m_cloned = false;
    } else {
        void* out = nullptr;
        if (!layer->resource->QueryInterface(typeid(TileResource), &out)) return E_FAIL;
        tiles = static_cast<TileResource*>(out);
        m_tileResource = layer->resource;
        // Only textures that some placed chip uses are marked, and the marks must be set before
        // LoadTextures runs. The set keeps a texture shared by many chips from being looked up
        // again for each of them.
        std::set<std::uint32_t> used;
        for (const ChipLayoutPtr& p : m_placements)
            if (const TileInfo* chip = tiles->FindChip(p->chipID)) used.insert(chip->textureID);
        if (const auto& table = tiles->GetChipTable()) {
            for (const auto& texture : table->textures)
                if (used.count(texture->resourceID))
                    tiles->SetTextureInUse(texture->resourceID, true);
        }
        tiles->LoadTextures();
        std::set<std::uint32_t> placed;
        for (const ChipLayoutPtr& p : m_placements)
            placed.insert(p->chipID);
        tiles->SayUnshown(layer->owner ? layer->owner->sourceFile : std::string(), layer->stName,
                          placed);
    }
    LayerLayout::SetLayer(layer);
    // Sprites hold pictures from the resource bound before. The caches are then filled from the
    // new one, or just emptied when tiles is null.
    DropSprites();
    BindChipTable(tiles);
    return 0;
}

// Fills the caches from the resource's current chip table. The chip pointers are plain ones into
// that table, and m_chipTable watches it weakly, so CollectChips can tell whether they still
// belong to the table in use.
void Map2DLayout::BindChipTable(TileResource* tiles) {
    m_chipCache.clear();
    m_textureRefs.clear();
    m_chipTable.reset();
    if (!tiles || !tiles->GetChipTable()) return;
    m_chipTable = tiles->GetChipTable();
    m_rectRevision = tiles->GetChipTable()->rectRevision;
    for (const ChipLayoutPtr& p : m_placements) {
        TileInfo* chip = tiles->FindChip(p->chipID);
        // A missing chip still gets a null entry: entry i must belong to placement i, and
        // CollectChips uses the cache only when both have the same length.
        m_chipCache.push_back(chip);
        m_textureRefs.push_back(chip ? tiles->FindTexture(chip->textureID) : nullptr);
    }
}

// Binds late when the resource was not there at SetLayer, or was let go by a clone's first
// SetLayer. The result is still null when that fails.
TileResource* Map2DLayout::ResolveTileResource(const std::shared_ptr<Layer>& owner) {
    if (!m_tileResource && owner) SetLayer(owner);
    return GetTileResource();
}

// Works out each placement's bounds, sorts by them and renews the search margins and the map's
// edges. Without an owner, a tile resource or a chip table it changes nothing.
void Map2DLayout::PreArrangement() {
    std::shared_ptr<Layer> owner = GetLayer();
    TileResource* tiles = ResolveTileResource(owner);
    if (!owner || !tiles || !tiles->GetChipTable()) return;
    // The sort below moves placements to other indexes, so caches kept by index would name the
    // wrong chips. Letting the table go also makes the next UpdateView drop the sprites and fill
    // the caches again.
    m_chipCache.clear();
    m_textureRefs.clear();
    m_chipTable.reset();
    TileResource::ChipTable& table = *tiles->GetChipTable();
    for (const ChipLayoutPtr& pp : m_placements) {
        ChipLayout& p = *pp;
        const TileInfo* chip = table.Find(p.chipID);
        // Without a chip there is no size to work from: the bounds move to the placement's
        // position, and their width and height keep the values they had.
        if (!chip) {
            p.boundLeft = p.left;
            p.boundTop = p.top;
            continue;
        }
        // Scale and rotation work about the chip's centre. A 32 by 16 chip at (100, 50) with
        // scaleX 2 and no rotation has its centre at (116, 58) and half sizes 32 and 8, so its
        // corners span x 84 to 148 and y 50 to 66: boundLeft 84, boundWidth 64.
        const float w = chip->width, h = chip->height;
        const float cx = float(p.left) + w * 0.5f, cy = float(p.top) + h * 0.5f;
        const float hx = w * p.scaleX * 0.5f, hy = h * p.scaleY * 0.5f;
        const double a = double(p.rotation) * 3.1415926535 / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        const float corners[4][2] = {{-hx, -hy}, {-hx, hy}, {hx, hy}, {hx, -hy}};
        int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
        for (const auto& k : corners) {
            const int x = TruncToInt(cx + k[0] * c + k[1] * s);
            const int y = TruncToInt(cy - k[0] * s + k[1] * c);
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        p.boundLeft = minX;
        p.boundTop = minY;
        p.boundWidth = ClampToInt(std::int64_t(maxX) - minX);
        p.boundHeight = ClampToInt(std::int64_t(maxY) - minY);
    }
    // This order is also the drawing order. The sort is stable, so placements with equal bounds
    // keep their order and overlapping chips do not swap when the map is arranged again.
    std::stable_sort(m_placements.begin(), m_placements.end(),
                     [](const ChipLayoutPtr& a, const ChipLayoutPtr& b) {
                         if (a->boundLeft != b->boundLeft) return a->boundLeft < b->boundLeft;
                         return a->boundTop < b->boundTop;
                     });
    m_indexed = false;
    std::int32_t widest = INT_MIN, tallest = INT_MIN;
    for (const ChipLayoutPtr& p : m_placements) {
        widest = std::max(widest, p->boundWidth);
        tallest = std::max(tallest, p->boundHeight);
    }
    // The doubled sizes are the margins CollectChips searches left of and above a view: a widest
    // bound of 64 gives 128. With no placements both come out as INT_MIN.
    maxChipWidth = ClampToInt(std::int64_t(widest) * 2);
    maxChipHeight = ClampToInt(std::int64_t(tallest) * 2);
    if (m_placements.empty()) {
        mapChipLeft = mapChipTop = mapChipRight = mapChipBottom = 0;
        return;
    }
    // Edges are summed in 64 bits, as boundLeft plus boundWidth can pass the int range, and are
    // clamped when stored.
    std::int64_t l = INT64_MAX, t = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
    for (const ChipLayoutPtr& p : m_placements) {
        l = std::min<std::int64_t>(l, p->boundLeft);
        t = std::min<std::int64_t>(t, p->boundTop);
        r = std::max<std::int64_t>(r, std::int64_t(p->boundLeft) + p->boundWidth);
        b = std::max<std::int64_t>(b, std::int64_t(p->boundTop) + p->boundHeight);
    }
    mapChipLeft = ClampToInt(l), mapChipTop = ClampToInt(t);
    mapChipRight = ClampToInt(r), mapChipBottom = ClampToInt(b);
}

// Finds the placements whose position, shifted by the layer's, lies in the view widened by the
// margins, and gives them in placement order. With count, results go into out from *count on and
// *count grows; without it, out is replaced. hint carries a place in the index from one search to
// the next.
HRESULT Map2DLayout::CollectChips(std::vector<Collected>& out, int left, int top, int right,
                                  int bottom, int* count, int* hint) {
    std::shared_ptr<Layer> owner = GetLayer();
    TileResource* tiles = ResolveTileResource(owner);
    if (!owner || !tiles || !tiles->GetChipTable()) return E_FAIL;
    TileResource::ChipTable& table = *tiles->GetChipTable();
    const std::int64_t dx = TruncToInt(owner->dst_x), dy = TruncToInt(owner->dst_y);
    // The cache holds the chips of the current table, one per placement, until it is let go.
    const bool cached =
        m_chipTable.lock().get() == &table && m_chipCache.size() == m_placements.size();
    // Positions are left tops, so a chip that starts before the view can still reach into it. With
    // left 0 and maxChipWidth 128 the search begins at -128.
    const std::int64_t minX = std::int64_t(left) - maxChipWidth;
    const std::int64_t minY = std::int64_t(top) - maxChipHeight;

    int localCount = 0;
    if (!count) {
        out.clear();
        // The caller's count cannot be trusted to fit out, so it is held between 0 and the
        // vector's size; entries past it are overwritten before the vector grows.
        count = &localCount;
    } else {
        *count = std::clamp<int>(*count, 0, int(out.size()));
    }
    // The old hint is taken and cleared at once, so a search that finds nothing makes the next one
    // start from the front.
    int h = hint ? *hint : 0;
    if (hint) *hint = 0;
    // Three things make the index stale: a reset flag, moves counted through script references,
    // and a changed number of placements.
    if (!m_indexed || m_indexedMoves != *m_moves || m_index.size() != m_placements.size())
        IndexPlacements();
    const int n = int(m_index.size());
    auto x = [&](int i) { return std::int64_t(m_index[std::size_t(i)].left) + dx; };
    auto y = [&](int i) { return std::int64_t(m_index[std::size_t(i)].top) + dy; };
    // The first of [from, to), one run's stretch, whose row reaches the view's top margin.
    auto firstRow = [&](int from, int to) {
        // The binary search works because rows within one run are sorted by top; across runs they
        // are not, so from and to must lie in the same run.
        return int(std::partition_point(
                       m_index.begin() + from, m_index.begin() + to,
                       [&](const SearchEntry& e) { return std::int64_t(e.top) + dy < minY; }) -
                   m_index.begin());
    };
    // One past the last of [from, to) whose row lies above the view's bottom.
    auto pastLastRow = [&](int from, int to) {
        return int(std::partition_point(
                       m_index.begin() + from, m_index.begin() + to,
                       [&](const SearchEntry& e) { return std::int64_t(e.top) + dy <= bottom; }) -
                   m_index.begin());
    };
    const int firstNew = *count;
    auto append = [&](int at) {
        const int i = m_index[std::size_t(at)].placement;
        ChipLayout& p = *m_placements[std::size_t(i)];
        // A search also refreshes the float positions of the placements it selects; the others
        // keep older values.
        p.f_left = float(p.left) + owner->dst_x;
        p.f_top = float(p.top) + owner->dst_y;
        TileInfo* chip = cached ? m_chipCache[std::size_t(i)] : table.Find(p.chipID);
        const Collected entry{chip, &p, i};
        if (*count < int(out.size()))
            out[std::size_t(*count)] = entry;
        else
            out.push_back(entry);
        ++*count;
    };

    // The walk visits runs, not placements: every placement of a run shares its left, and its
    // rows inside the view are one stretch. It selects what a walk over every placement in the
    // index's order between the same ends would select; the hint is a place in that order.
    bool forward = true, backward = false;
    // At the hint, the walk goes right unless the hint lies past the right edge, and left unless
    // it lies before the left margin. A hint inside the view needs both: with h 10, the backward
    // walk starts at 9 and the forward one at 10, so entry 10 is not taken twice.
    if (h > 0 && h < n) {
        forward = x(h) <= right;
        backward = x(h) >= minX;
    } else {
        h = 0;
    }
    bool foundBackward = false;
    if (backward) {
        const int first = *count;
        for (int i = forward ? h - 1 : h; i >= 0 && x(i) >= minX;) {
            const int start = m_index[std::size_t(i)].runStart;
            if (x(i) <= right) {
                for (int j = pastLastRow(start, i + 1) - 1; j >= start && y(j) >= minY; --j) {
                    append(j);
                    // Overwritten at each hit, so it ends on the lowest selected entry, where the
                    // next view's search begins.
                    if (hint) *hint = j;
                    foundBackward = true;
                }
            }
            i = start - 1;
        }
        // The backward walk gathers entries from high to low. Turning just this stretch round puts
        // it in index order, ready for the forward walk to continue.
        std::reverse(out.begin() + first, out.begin() + *count);
    }
    if (forward) {
        for (int i = h; i < n && x(i) <= right;) {
            const int end = m_index[std::size_t(i)].runEnd;
            if (x(i) >= minX) {
                // When the hint lies in the middle of a run, this takes the run's rows from the
                // hint on; the backward walk has taken those before it.
                for (int j = firstRow(i, end); j < end && y(j) <= bottom; ++j) {
                    // Placements lie apart in memory: ask for the next ones early.
                    if (j + PrefetchAhead < n)
                        __builtin_prefetch(m_placements[std::size_t(j + PrefetchAhead)].get());
                    // The forward walk sets the hint at its first hit, and only if the backward
                    // walk found none, since a backward hit comes earlier in the index.
                    if (!foundBackward && hint) {
                        *hint = j;
                        foundBackward = true;
                    }
                    append(j);
                }
            }
            i = end;
        }
    }
    // When sorting the index changed the order, its order is not the drawing order, so the new
    // entries are put back by placement index. Entries that were there before this call stay
    // untouched.
    if (!m_indexInOrder)
        std::sort(out.begin() + firstNew, out.begin() + *count,
                  [](const Collected& a, const Collected& b) { return a.index < b.index; });
    return 0;
}

// Copies the positions into a compact array sorted by left, then top, and marks its runs of equal
// left. Positions stored here are without the layer's, so moving the layer needs no new index.
void Map2DLayout::IndexPlacements() {
    const std::size_t n = m_placements.size();
    m_index.resize(n);
    const auto before = [](const SearchEntry& a, const SearchEntry& b) {
        return a.left != b.left ? a.left < b.left : a.top < b.top;
    };
    m_indexInOrder = true;
    for (std::size_t i = 0; i < n; ++i) {
        const ChipLayout& p = *m_placements[i];
        SearchEntry& e = m_index[i];
        e.left = p.left;
        e.top = p.top;
        e.placement = std::int32_t(i);
        // Comparing neighbours is enough to prove the whole array sorted. An arranged map without
        // scaled or rotated chips normally passes, which saves this sort and the one at the end of
        // CollectChips.
        if (i > 0 && before(e, m_index[i - 1])) m_indexInOrder = false;
    }
    if (!m_indexInOrder) std::stable_sort(m_index.begin(), m_index.end(), before);
    std::size_t start = 0;
    // Entries learn their runEnd only when the next run begins. Lefts 0, 0, 16 give runStart 0, 0,
    // 2 and runEnd 2, 2, 3.
    const auto closeRun = [&](std::size_t end) {
        for (std::size_t k = start; k < end; ++k)
            m_index[k].runEnd = std::int32_t(end);
        start = end;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && m_index[i].left != m_index[i - 1].left) closeRun(i);
        m_index[i].runStart = std::int32_t(start);
    }
    // No later entry closes the last run, so it is closed here; for an empty map this does
    // nothing.
    closeRun(n);
    m_indexed = true;
    m_indexedMoves = *m_moves;
}

// Returns the lowest index whose chip covers the point, or -1 when none does or the search fails.
// It passes no hint, so the views' own search place is not disturbed.
int Map2DLayout::GetChipByPosition(int x, int y) {
    std::vector<Collected> found;
    const std::int64_t mw = maxChipWidth, mh = maxChipHeight;
    if (CollectChips(found, ClampToInt(x - mw), ClampToInt(y - mh), ClampToInt(x + mw),
                     ClampToInt(y + mh)) < 0)
        return -1;
    for (const Collected& c : found) {
        if (!c.chip) continue;
        const ChipLayout& p = *c.placement;
        // The right and bottom edges are outside, so neighbouring tiles do not both claim a point:
        // a chip at left 32 with width 32 holds x from 32 to 63. Scale and rotation are not
        // considered.
        if (p.left <= x && x < std::int64_t(p.left) + c.chip->width && p.top <= y &&
            y < std::int64_t(p.top) + c.chip->height)
            return c.index;
    }
    return -1;
}

// Cuts the chip's picture from its texture and fixes its transforms. The placement is changed only
// at the end, so after a failure it has no sprite and UpdateView tries again at the next view.
HRESULT Map2DLayout::BuildChipSprite(ChipLayout& p, const TileInfo& chip) {
    TileResource* tiles = GetTileResource();
    if (!tiles) return E_FAIL;
    const auto descriptor = tiles->FindTexture(chip.textureID);
    void* out = nullptr;
    if (!descriptor || !descriptor->QueryInterface(typeid(TextureResourceInfo), &out))
        return E_FAIL;
    const auto* texture = static_cast<TextureResourceInfo*>(out);
    auto sprite = std::make_shared<Sprite>();
    if (!sprite->SetTexture(texture->texture, chip.left, chip.top, chip.width, chip.height, 0.0f,
                            0.0f))
        return E_FAIL;
    const float cx = chip.width * 0.5f, cy = chip.height * 0.5f;
    // The order matters: scaling and turning happen about the chip's own centre before it is moved
    // into place. The layout's scale comes last, about the origin, so the distances between chips
    // scale along with the chips.
    sprite->Scale(p.scaleX, p.scaleY, 1.0f, cx, cy, 0.0f);
    sprite->Rotate(0.0f, 0.0f, p.rotation, cx, cy, 0.0f);
    const float tx = float(std::int64_t(p.left) + chip.offsetX);
    const float ty = float(std::int64_t(p.top) + chip.offsetY);
    sprite->Translate(tx, ty, 0.0f);
    sprite->SetColor(D3DCOLOR_ARGB(AlphaByte(alpha * p.alpha), 255, 255, 255));
    sprite->Scale(scale, scale, 1.0f, 0.0f, 0.0f, 0.0f);
    sprite->Update(0.0f, 0.0f, 0.0f);
    p.sprite = std::move(sprite);
    // The position before the layout's scale is kept here, with the chip's offset added.
    p.renderLeft = tx;
    p.renderTop = ty;
    return 0;
}

// Selects what the view can show, sees that each has a sprite in its current colour and stores the
// list and offsets for Draw. A hidden layer is a success that leaves the earlier list as it was.
HRESULT Map2DLayout::UpdateView(float left, float top, float right, float bottom) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    TileResource* tiles = ResolveTileResource(owner);
    // A layer that was given another resource since SetLayer fails here, as the caches and sprites
    // belong to the old one.
    if (!tiles || owner->resource != m_tileResource) return E_FAIL;
    const TileResource::ChipTablePtr& table = tiles->GetChipTable();
    if (m_chipTable.expired() || (table && m_rectRevision != table->rectRevision)) {
        // Sprites cut from a table read before, or before another layout of the resource moved
        // a chip's rectangle, may show the wrong chips. Taking up the current table again
        // (arranging lets it go) keeps the new sprites for the views that follow.
        DropSprites();
        BindChipTable(tiles);
    }
    int count = 0;
    m_selected.clear();
    // A failed search is treated like an empty one: the list is emptied, the call succeeds and the
    // offsets keep their old values.
    if (CollectChips(m_selected, TruncToInt(left), TruncToInt(top), TruncToInt(right),
                     TruncToInt(bottom), &count, &m_searchHint) < 0 ||
        count == 0) {
        m_drawList.clear();
        return 0;
    }
    float wx = 0.0f, wy = 0.0f, wz = 0.0f;
    owner->GetWorldPosition(&wx, &wy, &wz);
    // The sprites' vertices are in map coordinates. Scrolling changes only these offsets, which
    // Draw adds, so the sprites need no rebuild.
    m_viewX = wx - left;
    m_viewY = wy - top;
    m_viewZ = wz;
    // The list is rewritten in place: a sprite that stays at its index costs no count change.
    std::size_t drawn = 0;
    for (int i = 0; i < count; ++i) {
        if (i + PrefetchAhead < count)
            if (const Sprite* next =
                    m_selected[std::size_t(i + PrefetchAhead)].placement->sprite.get())
                __builtin_prefetch(next->Vertices().data());
        const Collected& c = m_selected[std::size_t(i)];
        ChipLayout& p = *c.placement;
        if (!p.sprite) {
            // A placement whose chip or texture is missing stays without a picture.
            if (!c.chip || BuildChipSprite(p, *c.chip) < 0) continue;
        } else {
            // The transforms are fixed from the build on, so only a new colour changes the
            // vertices.
            const std::uint32_t colour = D3DCOLOR_ARGB(AlphaByte(p.alpha * alpha), 255, 255, 255);
            // The first vertex stands for the whole quad, because SetColor gives the sprite one
            // colour. Without this test every visible sprite's vertices would be worked out again
            // for each view.
            if (p.sprite->Vertices()[0].color != colour) {
                p.sprite->SetColor(colour);
                p.sprite->Update(0.0f, 0.0f, 0.0f);
            }
        }
        if (drawn < m_drawList.size()) {
            // Most of a scrolling view's sprites stay at their index: no count change for them.
            if (m_drawList[drawn] != p.sprite) m_drawList[drawn] = p.sprite;
        } else
            m_drawList.push_back(p.sprite);
        ++drawn;
    }
    // drawn can be less than count, as placements without a picture are passed over. This cuts off
    // what a longer earlier list left behind.
    m_drawList.resize(drawn);
    // The entries hold plain pointers to placements and chips, which a later change of the map
    // could leave dangling. The vector keeps its memory for the next view.
    m_selected.clear();
    owner->UpdateShapeQueue();
    return 0;
}

// Both far edges lie one past the int range, so TruncToInt makes them INT_MIN. For a visible,
// bound layer nothing is selected and the draw list is emptied.
HRESULT Map2DLayout::Update() {
    return UpdateView(0.0f, 0.0f, 2147483648.0f, 2147483648.0f);
}

// Draws the list left by the last UpdateView at (x, y) plus that view's offsets. It binds nothing
// itself: without a resource, or with one that is not the layer's current one, it fails.
HRESULT Map2DLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    if (!GetTileResource() || owner->resource != m_tileResource) return E_FAIL;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return E_FAIL;

    constexpr D3DSAMPLERSTATETYPE States[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_MAGFILTER,
                                              D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
    // A textureFilter of 1 means linear; other values mean point filtering.
    const DWORD filter = textureFilter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD values[] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, filter, filter, filter};
    DWORD kept[5];
    // The values returned by SetSamplerState are kept and put back after drawing, and the cull
    // mode is handled the same way.
    for (int i = 0; i < 5; ++i)
        kept[i] = graphics->SetSamplerState(0, States[i], values[i]);
    graphics->SetZState(zTestEnable, zWriteEnable);
    graphics->SetBlendMode(0);
    graphics->SetAlphaBlend(true, alphaTestEnable);
    const DWORD cull = curringType == 1   ? D3DCULL_CCW
                       : curringType == 2 ? D3DCULL_CW
                                          : D3DCULL_NONE;
    const DWORD keptCull = graphics->SetRenderState(D3DRS_CULLMODE, cull);
    graphics->SetBlendMode(blend);

    // Neighbours that share a texture go out as one triangle list: every state but the texture
    // is the layout's own for the whole list, and the order of every pixel's writes is kept.
    const float ox = x + m_viewX, oy = y + m_viewY;
    // A plain pointer is enough, since the draw list holds the sprites and does not change during
    // the loop.
    const Sprite* first = nullptr;
    std::size_t inRun = 0;
    const auto drawRun = [&] {
        if (!first) return;
        Sprite::DrawTriangles(first->Texture(), m_run);
        m_run.clear();
        first = nullptr;
        inRun = 0;
    };
    for (const auto& sprite : m_drawList) {
        // A run ends before a sprite with another texture or when it is full. Textures A, A, B, A
        // make three draws, not two: joining the last A to the first ones would change what
        // overlaps what.
        if (first &&
            (sprite->Texture().get() != first->Texture().get() || inRun == Sprite::MaxBatchQuads))
            drawRun();
        if (!first) first = sprite.get();
        sprite->AppendTriangles(m_run, ox, oy, m_viewZ);
        ++inRun;
    }
    // The loop draws a run only when the next sprite ends it, so the last one goes out here. With
    // an empty list this does nothing.
    drawRun();
    // The shapes come after the chips, with the same offsets.
    owner->DrawShapeQueue(ox, oy);

    graphics->SetTexture(NoTexture(), 0);
    for (int i = 0; i < 5; ++i)
        graphics->SetSamplerState(0, States[i], kept[i]);
    graphics->SetRenderState(D3DRS_CULLMODE, keptCull);
    return 0;
}

// The chip belongs to the resource's table, so the change reaches other layouts that use the
// resource. The values are narrowed to 16 bits. Returns false when the chip is not known.
bool Map2DLayout::SetChipRect(std::uint32_t chipID, int left, int top, int width, int height) {
    TileResource* tiles = GetTileResource();
    TileInfo* chip = tiles ? tiles->FindChip(chipID) : nullptr;
    if (!chip) return false;
    chip->left = std::int16_t(left);
    chip->top = std::int16_t(top);
    chip->width = std::int16_t(width);
    chip->height = std::int16_t(height);
    // The raised revision tells each layout on this table, at its next UpdateView, that its
    // sprites may be cut from old rectangles.
    ++tiles->GetChipTable()->rectRevision;
    for (const ChipLayoutPtr& p : m_placements)
        if (p->chipID == chipID) p->sprite.reset();
    return true;
}

bool Map2DLayout::SetChipLayout(int index, int left, int top) {
    if (index < 0 || index >= int(m_placements.size())) return false;
    ChipLayout& p = *m_placements[std::size_t(index)];
    p.left = left;
    p.top = top;
    // The position is built into the sprite's vertices, so a moved placement needs a new sprite.
    // Bounds and sorted order stay as they were until PreArrangement.
    p.sprite.reset();
    m_indexed = false;
    return true;
}

bool Map2DLayout::SetChipID(int index, std::uint32_t chipID) {
    if (index < 0 || index >= int(m_placements.size())) return false;
    m_placements[std::size_t(index)]->chipID = chipID;
    // The cached chip belonged to the old ID.
    if (m_chipCache.size() == m_placements.size()) {
        TileResource* tiles = GetTileResource();
        // Replacing the one entry keeps the cache usable. A null entry means that the table has no
        // such chip.
        m_chipCache[std::size_t(index)] = tiles ? tiles->FindChip(chipID) : nullptr;
    }
    return true;
}

// An index outside the map gives -1. IDs above INT_MAX also come out negative, so a negative
// result alone does not prove a bad index.
int Map2DLayout::GetChipID(int index) const {
    if (index < 0 || index >= int(m_placements.size())) return -1;
    return int(m_placements[std::size_t(index)]->chipID);
}

// Walks back from the last placement, relying on the placements being sorted from left to right.
// Without a tile resource the last placement's left has to do.
int Map2DLayout::GetRight() {
    if (m_placements.empty()) return 0;
    const ChipLayout& last = *m_placements.back();
    TileResource* tiles = GetTileResource();
    if (!tiles || !tiles->GetChipTable()) return last.left;
    std::int64_t right = last.left;
    // An earlier, wider chip can reach further right than the last one. With the last at 300, 32
    // wide, and maxChipWidth 128, the walk goes back to 172; a chip at 280 that is 64 wide gives
    // 344 instead of 332.
    const std::int64_t stop = std::int64_t(last.left) - maxChipWidth;
    for (int i = int(m_placements.size()) - 1; i >= 0 && m_placements[i]->left >= stop; --i) {
        const TileInfo* chip = tiles->FindChip(m_placements[i]->chipID);
        if (chip)
            right =
                std::max<std::int64_t>(right, std::int64_t(m_placements[i]->left) + chip->width);
    }
    return ClampToInt(right);
}

// The function passed in runs only when the VM does not know the class yet, and a Sqrat exception
// inside it becomes E_FAIL.
HRESULT Map2DLayout::RegisterClass(HSQUIRRELVM vm) {
    return RegisterLayoutClass<Map2DLayout>(vm, "Mise::Map2DLayout", [vm](auto& c) {
        // Registered in the same step because GetChipLayout returns objects of this class, which
        // must be known to the VM by then.
        RegisterChipLayout(vm);
        c.Doc("shows a tile map: placements of the chips of its layer's tile resource; a "
              "layer's layout member");
        c.Func("PreArrangement", &Map2DLayout::PreArrangement,
               "sorts the placements and works out their bounds; call after moving many")
            .Func("GetChipByPosition", &Map2DLayout::GetChipByPosition,
                  "(x, y) the index of the first placement whose chip holds the point; -1 when "
                  "none does")
            .Func("SetChipRect", &Map2DLayout::SetChipRect,
                  "(chip, left, top, width, height) changes the chip's rectangle in its picture")
            .Func("SetChipLayout", &Map2DLayout::SetChipLayout,
                  "(index, left, top) moves placement index")
            .Func("SetChipID", &Map2DLayout::SetChipID,
                  "(index, chip) places another chip at placement index")
            .Func("GetChipID", &Map2DLayout::GetChipID, "(index) the chip of placement index")
            .SquirrelFunc("GetChipLayout", &PushChipLayout,
                          "(index) -> Mise::ChipLayout: placement index; null outside")
            .Prop("left", &Map2DLayout::GetLeft, "the left of the first placement")
            .Prop("right", &Map2DLayout::GetRight, "the right edge of the placements")
            .Prop("chipCount", &Map2DLayout::GetChipCount, "the number of placements")
            .Var("layerType", &Map2DLayout::layerType, "stored for scripts")
            .Var("maxChipWidth", &Map2DLayout::maxChipWidth,
                 "the widest chip times two, for the search")
            .Var("maxChipHeight", &Map2DLayout::maxChipHeight, "the tallest chip times two")
            .Var("mapChipLeft", &Map2DLayout::mapChipLeft, "stored for scripts")
            .Var("mapChipRight", &Map2DLayout::mapChipRight, "stored for scripts")
            .Var("mapChipTop", &Map2DLayout::mapChipTop, "stored for scripts")
            .Var("mapChipBottom", &Map2DLayout::mapChipBottom, "stored for scripts")
            .Var("blend", &Map2DLayout::blend, "the blend mode")
            .Var("textureFilter", &Map2DLayout::textureFilter, "the texture filter")
            .Var("alpha", &Map2DLayout::alpha, "the opacity, 0 to 1")
            .Var("scale", &Map2DLayout::scale, "the scale");
        // Also puts the class under its short name in the root table.
        Sqrat::RootTable(vm).Bind("Map2DLayout", c);
    });
}

// The alias then holds the address of this layout's blend, so it must be cleared before the layout
// is destroyed.
HRESULT Map2DLayout::BindOwner(Layer& owner) {
    AliasPtr& alias = AliasOwner(owner, alpha);
    alias.blend = &blend;
    return 0;
}

} // namespace Mise
