// Updates of a physics world layer with many sprite layers: 32-pixel boxes in columns 30 high,
// 40 pixels apart, let fall onto a static ground, 300 and 3,000 of them. Each update hands every
// layer to its body, steps the world and writes every body back, as the player's update does.
// Its anchor, in the same run, is a world of the same bodies in Box2D alone: dynamic boxes
// created where the layers start, stepped with the same time step and iterations, nothing else.
// A world of ten times the bodies should cost about what the anchor's does at ten times the
// bodies; s_per_update is the time of one update. through counts the boxes whose top ended below
// the ground's top (a box that passed through it); both worlds must end with none.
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

constexpr int kRows = 30;
constexpr int kUpdates = 180;
constexpr float kPtm = 50.0f;
constexpr float kBox = 32.0f, kSpacing = 40.0f;
constexpr float kGroundTop = 40.0f + kSpacing * kRows + 20.0f, kGroundHeight = 32.0f;

float BoxX(int i) {
    return 20.0f + kSpacing * float(i / kRows);
}
float BoxY(int i) {
    return 40.0f + kSpacing * float(i % kRows);
}
float GroundWidth(int boxes) {
    return kSpacing * float((boxes + kRows - 1) / kRows) + 40.0f;
}

void Report(benchmark::State& state, int through, int fallen) {
    state.counters["s_per_update"] = benchmark::Counter(
        kUpdates, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["through"] = through;
    // The boxes must have fallen, or the updates measured nothing.
    if (fallen == 0) state.SkipWithError("the boxes did not fall");
}

std::shared_ptr<Mise::ImageResource> Image(float width, float height) {
    auto* image = new Mise::ImageResource();
    image->image_width = int(width);
    image->image_height = int(height);
    auto held = std::static_pointer_cast<Mise::ImageResource>(image->Self());
    image->ReleaseSelf();
    return held;
}

struct LayerScene {
    std::shared_ptr<Mise::Physics2DWorldResource> world;
    std::shared_ptr<Mise::ImageResource> box, ground;
    Mise::LayerPtr worldLayer;
    std::vector<Mise::LayerPtr> layers;

    void Sprite(const std::shared_ptr<Mise::ImageResource>& image, float x, float y) {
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
    }

    explicit LayerScene(int boxes) {
        auto* made = new Mise::Physics2DWorldResource();
        world = std::static_pointer_cast<Mise::Physics2DWorldResource>(made->Self());
        made->ReleaseSelf();
        box = Image(kBox, kBox);
        ground = Image(GroundWidth(boxes), kGroundHeight);
        worldLayer = Mise::Layer::Create();
        worldLayer->SetResource(world);
        Sprite(ground, 0.0f, kGroundTop);
        for (int i = 0; i < boxes; ++i)
            Sprite(box, BoxX(i), BoxY(i));
        // The first sync makes the bodies; then every box is let fall, as a script does.
        world->SyncBodies(*worldLayer);
        for (std::size_t i = 1; i < layers.size(); ++i)
            layers[i]->physicsBody->parameters.is_static = 0;
    }
    ~LayerScene() {
        for (const Mise::LayerPtr& layer : layers)
            layer->ReleaseSelf();
        worldLayer->ReleaseSelf();
    }
};

void BM_PhysicsLayerColumns(benchmark::State& state) {
    const int boxes = int(state.range(0));
    int through = 0, fallen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<LayerScene>(boxes);
        state.ResumeTiming();
        for (int update = 0; update < kUpdates; ++update) {
            scene->world->SyncBodies(*scene->worldLayer);
            scene->world->Update(0);
            scene->world->SyncLayers(*scene->worldLayer);
        }
        through = fallen = 0;
        for (int i = 0; i < boxes; ++i) {
            const float y = scene->layers[std::size_t(i) + 1]->dst_y;
            through += y > kGroundTop ? 1 : 0;
            fallen += y > BoxY(i) + 1.0f ? 1 : 0;
        }
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    Report(state, through, fallen);
}
BENCHMARK(BM_PhysicsLayerColumns)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

// The anchor: Box2D alone.
struct BareScene {
    b2World world{b2Vec2(0.0f, 9.8f)};
    std::vector<b2Body*> bodies;

    b2Body* Add(b2BodyType type, float x, float y, float width, float height) {
        b2BodyDef def;
        def.type = type;
        def.position.Set((x + width * 0.5f) / kPtm, (y + height * 0.5f) / kPtm);
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(width * 0.5f / kPtm, height * 0.5f / kPtm);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.density = 1.0f;
        fixture.friction = 0.3f;
        body->CreateFixture(&fixture);
        return body;
    }

    explicit BareScene(int boxes) {
        Add(b2_staticBody, 0.0f, kGroundTop, GroundWidth(boxes), kGroundHeight);
        for (int i = 0; i < boxes; ++i)
            bodies.push_back(Add(b2_dynamicBody, BoxX(i), BoxY(i), kBox, kBox));
    }
};

void BM_BareBox2DColumns(benchmark::State& state) {
    const int boxes = int(state.range(0));
    int through = 0, fallen = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto scene = std::make_unique<BareScene>(boxes);
        state.ResumeTiming();
        for (int update = 0; update < kUpdates; ++update)
            scene->world.Step(1.0f / 60.0f, 10, 10);
        through = fallen = 0;
        for (int i = 0; i < boxes; ++i) {
            const float y = scene->bodies[std::size_t(i)]->GetPosition().y * kPtm - kBox * 0.5f;
            through += y > kGroundTop ? 1 : 0;
            fallen += y > BoxY(i) + 1.0f ? 1 : 0;
        }
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    Report(state, through, fallen);
}
BENCHMARK(BM_BareBox2DColumns)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

} // namespace
