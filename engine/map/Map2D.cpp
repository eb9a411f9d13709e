/*
 * Walks a layout's placed chips to make script events and Bullet wall boxes, and draws the layout
 * from a renderer slot. CreateEvent and CreateCollision look each placement up in the chip table
 * of the layer's tile resource and skip chips it lacks. The world is given bare pointers into
 * records that groups_ owns, so the destructor has to take the objects out before the records go.
 * ConnectRenderSlot only registers a callback; each run of the slot then leads to DrawLayout,
 * which reads the view fields afresh.
 */
#include "engine/map/Map2D.h"

#include "engine/render/CommandSlot.h"
#include "engine/system/ISystem.h"
#include "engine/world/World2D.h"
#include "mise/model/Layer.h"
#include "mise/resource/TileResource.h"
#include "platform/gfx/IGraphicsContext.h"

#include <LinearMath/btQuaternion.h>

#include <cmath>

namespace Tarn {
namespace {

constexpr float kPi = 3.14159265358979f;

// The chip table of the tile resource on the layout's layer; null when any link is missing.
Mise::TileResource::ChipTable* ChipTableOf(Mise::Map2DLayout& layout) {
    // The bare pointer returned keeps neither layer nor table alive, so callers use it within one
    // call and do not store it.
    std::shared_ptr<Mise::Layer> layer = layout.GetLayer();
    if (!layer || !layer->resource) return nullptr;
    void* out = nullptr;
    if (!layer->resource->QueryInterface(typeid(Mise::TileResource), &out)) return nullptr;
    return static_cast<Mise::TileResource*>(out)->GetChipTable().get();
}

// Bullet wants a box of some size: a chip without one still makes a wall of a hair's width.
btScalar HalfExtent(float size) {
    // Infinite and NaN sizes get the minimum too, and the sign is dropped: -8 gives 8.
    const float half = std::fabs(size);
    return std::isfinite(half) && half >= 0.001f ? half : 0.001f;
}

} // namespace

// With half extents of 1 and no margin, the local scaling set later is the half extent itself: a
// scaling of 16 makes a box 32 wide. The object points at the shape and user data beside it, so a
// record must stay at one address; that is why groups hold records by unique_ptr.
Map2D::CollisionRecord::CollisionRecord() : shape(btVector3(1, 1, 1)) {
    shape.setMargin(0);
    object.setCollisionShape(&shape);
    object.setUserPointer(&user);
    user.kind = CollisionUserRecord::TileBox;
}

Map2D::~Map2D() {
    for (auto& connection : connections_)
        connection.disconnect();
    // Each group's shared pointer has kept its world alive for this. The records themselves are
    // freed only afterwards, with the members.
    for (auto& group : groups_)
        for (auto& record : group->records)
            group->world->RemoveCollisionObject(&record->object);
}

void Map2D::CreateEvent(Mise::Map2DLayout& layout, const ChipVisitor& visit) {
    Mise::TileResource::ChipTable* table = ChipTableOf(layout);
    if (!table) return;
    // Margins are cut to whole numbers here (8.5 takes off 8), while CreateCollision subtracts
    // them in full.
    const int mx = int(marginX), my = int(marginY);
    // A copy: the visitor may change the layout's placements.
    const std::vector<Mise::ChipLayoutPtr> placements = layout.Placements();
    for (const Mise::ChipLayoutPtr& p : placements) {
        const Mise::TileInfo* chip = table->Find(p->chipID);
        if (!chip) continue;
        // A chip 32 wide placed at left 64 with margin 8 is reported from 56 to 88. Scale and
        // rotation play no part.
        const int x = p->left - mx, y = p->top - my;
        visit(p->chipID, x, y, x + chip->width, y + chip->height);
    }
}

bool Map2D::CreateCollision(Mise::Map2DLayout& layout, const std::shared_ptr<World2D>& world,
                            int group, float x, float y) {
    Mise::TileResource::ChipTable* table = ChipTableOf(layout);
    if (!table || !world || !world->IsInitialized()) return false;
    auto boxes = std::make_shared<CollisionGroup>();
    boxes->world = world;
    for (const Mise::ChipLayoutPtr& p : layout.Placements()) {
        const Mise::TileInfo* chip = table->Find(p->chipID);
        if (!chip) continue;
        const float w = chip->width, h = chip->height;
        const float sx = std::fabs(p->scaleX), sy = std::fabs(p->scaleY);
        // The way from the chip's centre to the centre of its bound, scaled: with chip width 32,
        // bound left 0, bound width 16, scale 2 and x 0 this is (0 + 8 - 16) * 2 = -16.
        const float ox = (chip->boundLeft + chip->boundWidth * 0.5f - w * 0.5f) * sx + x;
        const float oy = (chip->boundTop + chip->boundHeight * 0.5f - h * 0.5f) * sy + y;
        btQuaternion mirror, roll;
        // The box takes only the size of the scale, so its sign becomes a half turn: about Y to
        // flip x, about X to flip y. In the product below the mirror acts first and the roll,
        // converted from degrees, second.
        mirror.setEuler(p->scaleX <= 0 ? kPi : 0, p->scaleY <= 0 ? kPi : 0, 0);
        roll.setEuler(0, 0, p->rotation * 0.017453292f);
        const btQuaternion q = roll * mirror;
        const btVector3 centre(p->left - marginX + w * 0.5f, p->top - marginY + h * 0.5f, 0);

        auto record = std::make_unique<CollisionRecord>();
        record->placement = p;
        // A bare pointer; the shared placement stored in the same record keeps it valid as long as
        // the box exists.
        record->user.owner = p.get();
        record->user.index = std::uint16_t(chip->boundType);
        record->shape.setLocalScaling(btVector3(HalfExtent(chip->boundWidth * 0.5f * sx),
                                                HalfExtent(chip->boundHeight * 0.5f * sy), 1));
        btTransform transform;
        transform.setBasis(btMatrix3x3(q));
        // Turning the offset by q moves the bound around the chip's centre: an offset of -16 on a
        // chip mirrored in x ends up at +16.
        transform.setOrigin(centre + quatRotate(q, btVector3(ox, oy, 0)));
        record->object.setWorldTransform(transform);
        if (!world->AddCollisionObject(&record->object, group, -1)) continue;
        boxes->records.push_back(std::move(record));
    }
    // Kept even when no box was made, and the result is still true. A further call adds another
    // group and leaves the earlier ones in place.
    groups_.push_back(std::move(boxes));
    return true;
}

void Map2D::DrawLayout(Mise::Map2DLayout& layout, float x, float y) {
    ISystem* live = LiveSystem();
    VL4::IGraphicsContext* context = live ? live->GetGraphicsContext() : nullptr;
    if (context) {
        // The layout draws transformed vertices through the fixed-function path: a vertex
        // program left bound by the renderer's last draw would place them anywhere.
        context->ResetStateCache();
        context->SetVertexShader(nullptr);
        context->SetPixelShader(nullptr);
    }
    // The view moves against x and y: with left 0, right 1280, no margin and x 100, the layout is
    // asked for -100 to 1180.
    layout.UpdateView(left + marginX - x, top + marginY - y, right + marginX - x,
                      bottom + marginY - y);
    layout.Draw(offset_x, offset_y);
    if (context) context->ResetStateCache();
}

void Map2D::ConnectRenderSlot(const Mise::LayoutPtr& layout, Renderer::CommandSlot& slot, int group,
                              float x, float y) {
    // Settling the type here is what lets the callback use a plain static_cast.
    if (!layout || !Mise::QueryAs<Mise::Map2DLayout>(layout.get())) return;
    // The slot keeps the callback, so strong pointers in it would keep map and layout alive. A map
    // not owned by a shared_ptr gives an empty weak pointer, and its callback would draw nothing.
    std::weak_ptr<Map2D> self = weak_from_this();
    std::weak_ptr<Mise::LayerLayout> weakLayout = layout;
    connections_.push_back(slot.Connect(group, [self, weakLayout, x, y] {
        std::shared_ptr<Map2D> map = self.lock();
        Mise::LayoutPtr held = weakLayout.lock();
        if (!map || !held) return;
        map->DrawLayout(*static_cast<Mise::Map2DLayout*>(held.get()), x, y);
    }));
}

} // namespace Tarn
