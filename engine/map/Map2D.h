#pragma once
// Turns a document's tile-map layout into game-world behaviour: a script call per placed chip,
// one wall box per placed chip in a collision world, and drawing of the part of the map inside
// a view rectangle through a renderer command slot. The map keeps the placements its boxes
// stand for alive, refers to the layout only weakly, and takes its boxes out of their worlds
// when it goes.
#include "engine/system/Object.h"
#include "engine/world/CollisionUserRecord.h"
#include "mise/layout/Map2DLayout.h"

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace Tarn {

class World2D;
namespace Renderer {
class CommandSlot;
}

class Map2D : public Object, public std::enable_shared_from_this<Map2D> {
public:
    // One wall: what queries find behind the object, and the placement it stands for.
    struct CollisionRecord {
        CollisionRecord();
        CollisionUserRecord user;
        Mise::ChipLayoutPtr placement;
        btBoxShape shape;
        btCollisionObject object;
    };
    struct CollisionGroup {
        std::shared_ptr<World2D> world;
        std::vector<std::unique_ptr<CollisionRecord>> records;
    };
    // A placed chip as scripts are told of it: its chip and its rectangle less the margins.
    using ChipVisitor = std::function<void(std::uint32_t chipID, int x0, int y0, int x1, int y1)>;

    Map2D() = default;
    explicit Map2D(HSQUIRRELVM vm) : Object(vm) {}
    // Render connections first, then every box leaves its world.
    ~Map2D() override;
    Map2D(const Map2D&) = delete;
    Map2D& operator=(const Map2D&) = delete;

    void SetMargin(float x, float y) {
        marginX = x;
        marginY = y;
    }
    // Calls visit once per placement whose chip the layout's tile resource knows, in stored
    // order. Whatever visit throws ends the walk and passes on.
    void CreateEvent(Mise::Map2DLayout& layout, const ChipVisitor& visit);
    // One box per placed chip, added with group and mask -1; false when the layout has no chip
    // table or the world is not built. Boxes the world refuses (it is full) are not kept.
    bool CreateCollision(Mise::Map2DLayout& layout, const std::shared_ptr<World2D>& world,
                         int group, float x, float y);
    // Draws the layout's view through the slot until the map or the layout goes.
    void ConnectRenderSlot(const Mise::LayoutPtr& layout, Renderer::CommandSlot& slot, int group,
                           float x, float y);
    // What the slot's callback does: the layout's view of this map's rectangle, drawn at the
    // offsets.
    void DrawLayout(Mise::Map2DLayout& layout, float x, float y);

    const std::vector<std::shared_ptr<CollisionGroup>>& CollisionGroups() const { return groups_; }
    std::size_t RenderConnectionCount() const { return connections_.size(); }

    float left = 0.0f, top = 0.0f, right = 1280.0f, bottom = 800.0f;
    float offset_x = 0.0f, offset_y = 0.0f;
    float marginX = 0.0f, marginY = 0.0f;

private:
    std::vector<std::shared_ptr<CollisionGroup>> groups_;
    std::vector<boost::signals2::connection> connections_;
};

} // namespace Tarn
