#pragma once
// A rigid-body world that moves the sprites of a document. A layer linked to this resource is a
// world layer: every layer below it that shows a sprite gets a box body the size of its image.
// Each player update hands the layers' positions and angles to the bodies (SyncBodies), steps
// the world by a sixtieth of a second (Update) and writes the bodies' positions and angles back
// into the layers (SyncLayers). Scripts tune a body through the layer's `physics` member and find
// the sprite under a point with HitTest.
#include "mise/resource/ResourceKind.h"
#include "mise/resource/PhysicsBody.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Mise {

class ImageResource;
class Layer;

class Physics2DWorldResource final : public ResourceKind<Physics2DWorldResource> {
public:
    using ObjectParameter = PhysicsParameters;

    Physics2DWorldResource();
    ~Physics2DWorldResource() override;

    static Binder<Physics2DWorldResource>& StaticBinder();
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;

    // Registers the world's script class and the class of the layers' physics members.
    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // Scripts receive instances that hold no count.
    HRESULT AddToTable(const Sqrat::Object& table, const char* name) override;
    // A copy that shares this resource's world.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return "libmise::Physics2DWorldResource"; }
    // One step of the world; the time is not used, every update is a sixtieth of a second.
    void Update(int milliseconds) override;

    // Hands the positions, angles and changed parameters of the layers below parent to their
    // bodies, making the bodies they lack.
    void SyncBodies(Layer& parent);
    // Gives layer a body in this world and its script table a `physics` member, unless it has a
    // body of this world already.
    void CreateBody(Layer& layer);
    // Writes the bodies' positions and angles back into the sprite layers below parent.
    void SyncLayers(Layer& parent);
    // The first direct child of layer whose box holds the point (in the pixels of world
    // positions); null when none does.
    std::shared_ptr<Layer> HitTest(Layer& layer, float x, float y);

    // The world of layer's linked resource; null when it is not a physics world.
    static Physics2DWorldResource* WorldOf(const Layer& layer);

    // Whether value can be the pixels per metre: a finite number above 0.
    static bool IsUsableScale(float value);

    // Pixels per metre; only a usable scale is taken from a document or a script.
    static constexpr float DefaultPtm = 50.0f;
    float ptm = DefaultPtm;
    std::shared_ptr<PhysicsWorld> world;

private:
    // The positions of the layers above the ones being synced, farthest first.
    using Ancestry = std::vector<b2Vec2>;
    void SyncBodies(Layer& parent, Ancestry& above);
    void SyncLayers(Layer& parent, Ancestry& above);
    void SyncBody(Layer& child, const Ancestry& above);
    // Says once for each picture that a layer showing it gets no box, as it did not load.
    void SayNoPicture(const Layer& layer, const ImageResource& image);
    std::set<std::string> m_saidPictures;
    // A scale the document stored that was not usable, until it is said.
    std::optional<float> m_refusedPtm;
    // The script's setter of ptm: a scale that is not usable is an error.
    void SetScriptPtm(float value);
    float GetScriptPtm() const { return ptm; }
    // layer's `physics` member (on its instance and in its script table) := a new script
    // instance over body's parameters.
    static void SetPhysicsMember(Layer& layer, const std::shared_ptr<PhysicsBody>& body);
};

} // namespace Mise
