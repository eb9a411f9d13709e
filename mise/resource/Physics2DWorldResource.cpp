#include "mise/resource/Physics2DWorldResource.h"

#include "mise/binder/ValueText.h"
#include "mise/layout/SpriteLayout.h"
#include "mise/model/ClassNames.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/resource/ImageResource.h"
#include "platform/files/FailureReport.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <unordered_set>

namespace Mise {
namespace {

constexpr float StepSeconds = 1.0f / 60.0f;
constexpr int VelocityIterations = 10;
constexpr int PositionIterations = 10;
constexpr float BoxDensity = 1.0f;
constexpr float BoxFriction = 0.3f;
constexpr float DegreesPerRadian = 180.0f / std::numbers::pi_v<float>;
constexpr float RadiansPerDegree = std::numbers::pi_v<float> / 180.0f;

// The picture and the sprite layout of a layer that shows a sprite: the first key frame's
// layout is a sprite layout and the linked resource an image. Nulls otherwise.
struct ShownSprite {
    ImageResource* image = nullptr;
    SpriteLayout* layout = nullptr;
    explicit operator bool() const { return image && layout; }
    float HalfWidth() const { return float(image->image_width) * 0.5f; }
    float HalfHeight() const { return float(image->image_height) * 0.5f; }
};

ShownSprite SpriteOf(const Layer& layer) {
    ShownSprite sprite;
    if (layer.keyFrames.empty() || !layer.keyFrames.front()->layout || !layer.resource)
        return sprite;
    void* asLayout = nullptr;
    void* asImage = nullptr;
    if (!layer.keyFrames.front()->layout->QueryInterface(typeid(SpriteLayout), &asLayout) ||
        !layer.resource->QueryInterface(typeid(ImageResource), &asImage))
        return sprite;
    sprite.layout = static_cast<SpriteLayout*>(asLayout);
    sprite.image = static_cast<ImageResource*>(asImage);
    return sprite;
}

// Whether a box of these half extents (metres) has an area the world can give a mass: finite
// and positive, and a good deal above the smallest area the world accepts at all.
bool HasArea(float halfWidth, float halfHeight) {
    if (!std::isfinite(halfWidth) || !std::isfinite(halfHeight)) return false;
    if (!(halfWidth > 0.0f) || !(halfHeight > 0.0f)) return false;
    const float area = (2.0f * halfWidth) * (2.0f * halfHeight);
    return std::isfinite(area) && area > 2.0f * b2_epsilon;
}

// The ancestors' positions, summed from the farthest down in the order Layer::GetWorldPosition
// takes them (each layer's own added to the sum above it), so that both give the same bits;
// `above` holds the ancestors farthest first. Walking the list instead of the parent links
// spares a lookup set per layer and update.
b2Vec2 Origin(const std::vector<b2Vec2>& above) {
    b2Vec2 sum(0.0f, 0.0f);
    for (const b2Vec2& at : above) {
        sum.x = at.x + sum.x;
        sum.y = at.y + sum.y;
    }
    return sum;
}

// A layer's position added to its ancestors', as Layer::GetWorldPosition sums them.
b2Vec2 WorldPosition(const b2Vec2& own, const std::vector<b2Vec2>& above) {
    const b2Vec2 origin = Origin(above);
    return b2Vec2(own.x + origin.x, own.y + origin.y);
}

// The positions of layer and its ancestors, farthest first; a chain that comes back on itself
// is taken once round.
std::vector<b2Vec2> ChainOf(const Layer& layer) {
    std::vector<b2Vec2> chain;
    std::unordered_set<const Layer*> seen;
    LayerPtr hold;
    for (const Layer* at = &layer; at && seen.insert(at).second;) {
        chain.emplace_back(at->dst_x, at->dst_y);
        hold = at->parent.lock();
        at = hold.get();
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// The children of parent that still exist, held while the caller works on them.
std::vector<LayerPtr> LiveChildren(const Layer& parent) {
    std::vector<LayerPtr> alive;
    alive.reserve(parent.children.size());
    for (const std::weak_ptr<Layer>& weak : parent.children)
        if (LayerPtr child = weak.lock()) alive.push_back(std::move(child));
    return alive;
}

} // namespace

Physics2DWorldResource::Physics2DWorldResource() : world(std::make_shared<PhysicsWorld>()) {}

Physics2DWorldResource::~Physics2DWorldResource() = default;

Binder<Physics2DWorldResource>& Physics2DWorldResource::StaticBinder() {
    static Binder<Physics2DWorldResource> binder(
        std::string(Names::Physics2DWorldResource.name), Names::Physics2DWorldResource.Alias(),
        [](TMemBinder<Physics2DWorldResource>& t) {
            RegisterResourceValues<Physics2DWorldResource>(t);
            t.AddValue("ptm", &Physics2DWorldResource::ptm);
        });
    return binder;
}

bool Physics2DWorldResource::Save(IFileIO* io) {
    if (!io) return false;
    bool written = false;
    return StaticBinder().SaveRecord(this, io, &written) && written;
}

bool Physics2DWorldResource::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    const bool loaded = StaticBinder().LoadRecord(this, io);
    // No scale turns the world inside out or shrinks it to nothing. What the document stored is
    // said when the world first runs, where its document's file is known.
    if (!IsUsableScale(ptm)) {
        m_refusedPtm = ptm;
        ptm = DefaultPtm;
    }
    return loaded;
}

bool Physics2DWorldResource::IsUsableScale(float value) {
    return std::isfinite(value) && value > 0.0f;
}

HRESULT Physics2DWorldResource::AddToTable(const Sqrat::Object& table, const char* name) {
    return SetToTableAs(this, table, name && *name ? name : stName.c_str());
}

ResourcePtr Physics2DWorldResource::Clone() {
    auto* copy = new (std::nothrow) Physics2DWorldResource();
    if (!copy) return nullptr;
    CopyResourceValues(*copy);
    copy->ptm = ptm;
    copy->m_refusedPtm = m_refusedPtm;
    copy->world = world;
    return copy->Self();
}

Physics2DWorldResource* Physics2DWorldResource::WorldOf(const Layer& layer) {
    void* asWorld = nullptr;
    if (!layer.resource ||
        !layer.resource->QueryInterface(typeid(Physics2DWorldResource), &asWorld))
        return nullptr;
    return static_cast<Physics2DWorldResource*>(asWorld);
}

void Physics2DWorldResource::Update(int) {
    if (world) world->world.Step(StepSeconds, VelocityIterations, PositionIterations);
}

void Physics2DWorldResource::CreateBody(Layer& layer) {
    if (!world) return;
    // A body of another world (the layer moved under this one) goes with its record.
    if (layer.physicsBody && layer.physicsBody->BelongsTo(world.get())) return;
    auto made = std::make_shared<PhysicsBody>(world);
    layer.physicsBody = made;
    SetPhysicsMember(layer, made);
}

void Physics2DWorldResource::SyncBodies(Layer& parent) {
    if (m_refusedPtm) {
        const MiseData* document = parent.owner;
        const std::string file = document ? document->ReportName() : stName;
        std::string stored, used;
        ValueToText(*m_refusedPtm, stored);
        ValueToText(DefaultPtm, used);
        VL4::ReportFailure(file, "the physics world \"" + stName + "\" stores ptm " + stored +
                                     ", which cannot scale a world: it uses " + used +
                                     " pixels a metre");
        m_refusedPtm.reset();
    }
    if (!world) return;
    Ancestry above = ChainOf(parent);
    SyncBodies(parent, above);
}

void Physics2DWorldResource::SyncBodies(Layer& parent, Ancestry& above) {
    for (const LayerPtr& child : LiveChildren(parent)) {
        if (!child->physicsBody || !child->physicsBody->BelongsTo(world.get())) CreateBody(*child);
        SyncBody(*child, above);
        if (!child->children.empty()) {
            above.emplace_back(child->dst_x, child->dst_y);
            SyncBodies(*child, above);
            above.pop_back();
        }
    }
}

void Physics2DWorldResource::SyncBody(Layer& child, const Ancestry& above) {
    PhysicsBody& record = *child.physicsBody;
    PhysicsParameters& p = record.parameters;
    const PhysicsParameters& last = record.applied;
    b2Body& body = *record.body;
    const ShownSprite sprite = SpriteOf(child);

    if (p.shape_type == -2 || p.shape_type != last.shape_type) {
        record.RemoveFixture();
        if (p.shape_type == -2 || p.shape_type == 0) {
            // A picture that did not load has no size to give: the resource's is a guess, and
            // a box of a guessed size lands deep in what lies below and is pushed through it.
            const bool sized = sprite && !sprite.image->pictureMissing;
            if (sprite && !sized) SayNoPicture(child, *sprite.image);
            const float halfWidth = sized ? sprite.HalfWidth() / ptm : 0.0f;
            const float halfHeight = sized ? sprite.HalfHeight() / ptm : 0.0f;
            if (HasArea(halfWidth, halfHeight)) {
                // The box keeps Box2D's polygon skin: without it a pile presses its lowest
                // boxes through what they rest on.
                record.box.SetAsBox(halfWidth, halfHeight);
                record.fixtureDef.density = BoxDensity;
                record.fixtureDef.friction = BoxFriction;
                record.fixture = body.CreateFixture(&record.fixtureDef);
                p.shape_type = 0;
                body.SetLinearVelocity(world->gravity);
            } else {
                // Built as soon as the layer shows a sprite whose box has an area.
                p.shape_type = -2;
            }
        } else {
            p.shape_type = -1;
        }
    }
    if (p.is_static != last.is_static)
        body.SetType(p.is_static != 0 ? b2_staticBody : b2_dynamicBody);
    if (p.is_active != last.is_active) body.SetEnabled(p.is_active != 0);
    if (p.is_awake != last.is_awake) body.SetAwake(p.is_awake != 0);
    if (record.fixture) {
        if (p.restitution != last.restitution) record.fixture->SetRestitution(p.restitution);
        if (p.friction != last.friction) record.fixture->SetFriction(p.friction);
    }
    if (p.mass != last.mass) {
        b2MassData mass;
        mass.mass = p.mass;
        mass.center = body.GetLocalCenter();
        mass.I = body.GetInertia();
        body.SetMassData(&mass);
    }
    if (sprite) {
        const b2Vec2 at = WorldPosition(b2Vec2(child.dst_x, child.dst_y), above);
        const float x = at.x, y = at.y;
        const b2Vec2 velocity = body.GetLinearVelocity();
        const float spin = body.GetAngularVelocity();
        const b2Vec2 centre((x + sprite.HalfWidth()) / ptm, (y + sprite.HalfHeight()) / ptm);
        body.SetTransform(centre, sprite.layout->roll_z * RadiansPerDegree);
        record.placed = body.GetTransform();
        // Box2D's velocity setters restart the sleep timer of a body that is awake, so setting
        // the same velocity again would keep every resting sprite awake for ever.
        if (!(body.GetLinearVelocity() == velocity)) body.SetLinearVelocity(velocity);
        if (body.GetAngularVelocity() != spin) body.SetAngularVelocity(spin);
    }
    p.is_awake = body.IsAwake() ? 1 : 0;
    record.applied = p;
}

void Physics2DWorldResource::SayNoPicture(const Layer& layer, const ImageResource& image) {
    if (!m_saidPictures.insert(image.stTextureName).second) return;
    const std::string file =
        layer.owner && !layer.owner->sourceFile.empty() ? layer.owner->sourceFile : image.stTextureName;
    VL4::ReportFailure(file, "the layer \"" + layer.stName +
                                 "\" gets no physics box: its picture \"" + image.stTextureName +
                                 "\" did not load, so it stays where it is placed, as do the "
                                 "other layers that show it");
}

void Physics2DWorldResource::SyncLayers(Layer& parent) {
    if (!world) return;
    Ancestry above = ChainOf(parent);
    SyncLayers(parent, above);
}

void Physics2DWorldResource::SyncLayers(Layer& parent, Ancestry& above) {
    const b2Vec2 origin = Origin(above);
    for (const LayerPtr& child : LiveChildren(parent)) {
        const ShownSprite sprite = SpriteOf(*child);
        // A layer still waiting for its box stays where it is placed: a body without a shape
        // would take it through everything.
        if (sprite && child->physicsBody && child->physicsBody->BelongsTo(world.get()) &&
            child->physicsBody->parameters.shape_type != -2) {
            const PhysicsBody& record = *child->physicsBody;
            const b2Transform& now = record.body->GetTransform();
            // A body the step did not move leaves its layer exactly where it was: the way back
            // from metres to pixels would round it off by a little at every update.
            if (!(now.p == record.placed.p) || now.q.s != record.placed.q.s ||
                now.q.c != record.placed.q.c) {
                const b2Vec2 centre = record.body->GetPosition();
                child->dst_x = centre.x * ptm - sprite.HalfWidth() - origin.x;
                child->dst_y = centre.y * ptm - sprite.HalfHeight() - origin.y;
                sprite.layout->roll_z = record.body->GetAngle() * DegreesPerRadian;
            }
            sprite.layout->cor_x = sprite.HalfWidth();
            sprite.layout->cor_y = sprite.HalfHeight();
        }
        if (!child->children.empty()) {
            above.emplace_back(child->dst_x, child->dst_y);
            SyncLayers(*child, above);
            above.pop_back();
        }
    }
}

LayerPtr Physics2DWorldResource::HitTest(Layer& layer, float x, float y) {
    if (!world) return nullptr;
    const b2Vec2 point(x / ptm, y / ptm);
    for (const LayerPtr& child : LiveChildren(layer)) {
        const PhysicsBody* record = child->physicsBody.get();
        if (record && record->fixture && record->BelongsTo(world.get()) &&
            record->fixture->TestPoint(point))
            return child;
    }
    return nullptr;
}

} // namespace Mise
