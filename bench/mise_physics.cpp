// Frames of a physics world layer with 500 falling sprite layers (16 x 16 boxes in a grid, a
// floor below): each frame hands every layer to its body, steps the world and writes every body
// back into its layer, as the player's update does. Its anchor, in the same run, is a bare
// Box2D world of the same 500 boxes and floor, with the same body and fixture settings, stepped
// alone. Each iteration plays the first two seconds of the fall from the same start;
// s_per_frame is the time of one frame. contacts and last_y (the top of the last box) say what
// each world ended with: the piles are not the same, as the layers' world places every body
// afresh from its layer at each frame, so the two are compared as frames of the same scene.
#include "mise/layout/SpriteLayout.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/Physics2DWorldResource.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <memory>
#include <vector>

namespace {

constexpr int kBoxes = 500;
constexpr int kColumns = 25;
constexpr int kFrames = 120;
constexpr float kPtm = 50.0f;
// A box top below this has sunk into the floor (top at 600) by more than a few pixels.
constexpr float kSunkTop = 600.0f - 16.0f + 4.0f;

// Box i's top-left corner in pixels; the floor's is (0, 600), 640 x 20.
float BoxX(int i) {
    return 20.0f + 24.0f * float(i % kColumns);
}
float BoxY(int i) {
    return 20.0f + 24.0f * float(i / kColumns);
}

void ReportPerFrame(benchmark::State& state) {
    state.counters["s_per_frame"] = benchmark::Counter(
        kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

struct Scene {
    std::shared_ptr<Mise::Physics2DWorldResource> world;
    std::shared_ptr<Mise::ImageResource> box, floor;
    Mise::LayerPtr worldLayer;
    std::vector<Mise::LayerPtr> layers;

    Mise::LayerPtr Sprite(const std::shared_ptr<Mise::ImageResource>& image, float x, float y) {
        Mise::LayerPtr layer = Mise::Layer::Create();
        auto key = std::make_unique<Mise::KeyFrame>();
        key->layout = Mise::AdoptLayout(new Mise::SpriteLayout());
        key->layout->SetLayer(layer);
        layer->keyFrames.push_back(std::move(key));
        layer->SetResource(image);
        layer->dst_x = x;
        layer->dst_y = y;
        layer->SetParent(worldLayer.get());
        layers.push_back(layer);
        return layer;
    }

    Scene() {
        auto* made = new Mise::Physics2DWorldResource();
        world = std::static_pointer_cast<Mise::Physics2DWorldResource>(made->Self());
        made->ReleaseSelf();
        box = Image(16, 16);
        floor = Image(640, 20);
        worldLayer = Mise::Layer::Create();
        worldLayer->SetResource(world);
        Sprite(floor, 0.0f, 600.0f);
        for (int i = 0; i < kBoxes; ++i)
            Sprite(box, BoxX(i), BoxY(i));
        // The first sync makes the bodies; then every box is let fall.
        world->SyncBodies(*worldLayer);
        for (std::size_t i = 1; i < layers.size(); ++i)
            layers[i]->physicsBody->parameters.is_static = 0;
    }
    ~Scene() {
        for (const Mise::LayerPtr& layer : layers)
            layer->ReleaseSelf();
        worldLayer->ReleaseSelf();
    }

    static std::shared_ptr<Mise::ImageResource> Image(int width, int height) {
        auto* image = new Mise::ImageResource();
        image->image_width = width;
        image->image_height = height;
        auto held = std::static_pointer_cast<Mise::ImageResource>(image->Self());
        image->ReleaseSelf();
        return held;
    }
};

void BM_PhysicsWorldLayerFrame(benchmark::State& state) {
    float lastY = 0.0f;
    int contacts = 0, sunk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame) {
            scene->world->SyncBodies(*scene->worldLayer);
            scene->world->Update(0);
            scene->world->SyncLayers(*scene->worldLayer);
        }
        lastY = scene->layers.back()->dst_y;
        contacts = scene->world->world->world.GetContactCount();
        sunk = 0;
        for (std::size_t i = 1; i < scene->layers.size(); ++i)
            sunk += scene->layers[i]->dst_y > kSunkTop ? 1 : 0;
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    // The boxes must have fallen, or the frames measured nothing.
    if (lastY <= BoxY(kBoxes - 1) + 1.0f) state.SkipWithError("the boxes did not fall");
    ReportPerFrame(state);
    state.counters["contacts"] = contacts;
    state.counters["last_y"] = lastY;
    state.counters["sunk"] = sunk;
}
BENCHMARK(BM_PhysicsWorldLayerFrame)->Unit(benchmark::kMillisecond);

// The anchor: the same world built straight on Box2D, stepped with nothing around it.
struct BareWorld {
    b2World world{b2Vec2(0.0f, 9.8f)};
    b2Body* last = nullptr;

    void Add(float x, float y, float width, float height, bool dynamic) {
        b2BodyDef def;
        def.type = dynamic ? b2_dynamicBody : b2_staticBody;
        def.position.Set((x + width * 0.5f) / kPtm, (y + height * 0.5f) / kPtm);
        b2Body* body = world.CreateBody(&def);
        body->SetBullet(true);
        b2PolygonShape shape;
        shape.SetAsBox(width * 0.5f / kPtm, height * 0.5f / kPtm);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.density = 1.0f;
        fixture.friction = 0.3f;
        body->CreateFixture(&fixture);
        last = body;
    }

    BareWorld() {
        Add(0.0f, 600.0f, 640.0f, 20.0f, false);
        for (int i = 0; i < kBoxes; ++i)
            Add(BoxX(i), BoxY(i), 16.0f, 16.0f, true);
    }
};

void BM_BareBox2DFrame(benchmark::State& state) {
    float lastY = 0.0f;
    int contacts = 0, sunk = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bare = std::make_unique<BareWorld>();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame)
            bare->world.Step(1.0f / 60.0f, 10, 10);
        lastY = bare->last->GetPosition().y * kPtm - 8.0f;
        contacts = bare->world.GetContactCount();
        sunk = 0;
        for (b2Body* body = bare->world.GetBodyList(); body; body = body->GetNext())
            if (body->GetType() == b2_dynamicBody)
                sunk += body->GetPosition().y * kPtm - 8.0f > kSunkTop ? 1 : 0;
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
    if (lastY <= BoxY(kBoxes - 1) + 1.0f) state.SkipWithError("the boxes did not fall");
    ReportPerFrame(state);
    state.counters["contacts"] = contacts;
    state.counters["last_y"] = lastY;
    state.counters["sunk"] = sunk;
}
BENCHMARK(BM_BareBox2DFrame)->Unit(benchmark::kMillisecond);

} // namespace
