// Frames of a physics world layer with 500 falling sprite layers (16 x 16 boxes in a grid, a
// floor below): each frame hands every layer to its body, steps the world and writes every body
// back into its layer, as the player's update does. Its anchor, in the same run, drives the same
// Box2D world with the same calls from plain arrays, so the ratio is what the layers add to
// Box2D's own step. Each iteration plays the first two seconds of the fall from the same start;
// s_per_frame is the time of one frame. contacts, last_y (the top of the last box), sunk and
// y_sum (the sum of the box tops) say what each world ended with: they must agree.
#include "mise/layout/SpriteLayout.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/Layer.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/Physics2DWorldResource.h"

#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <memory>
#include <numbers>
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
    double ySum = 0.0;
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
        ySum = 0.0;
        for (std::size_t i = 1; i < scene->layers.size(); ++i) {
            sunk += scene->layers[i]->dst_y > kSunkTop ? 1 : 0;
            ySum += scene->layers[i]->dst_y;
        }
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
    state.counters["y_sum"] = ySum;
}
BENCHMARK(BM_PhysicsWorldLayerFrame)->Unit(benchmark::kMillisecond);

// The anchor: the same world driven straight through Box2D, with the calls the layers' world
// makes and in the same order (static bodies made at the origin, boxes fixed and placed,
// turned dynamic, then at each frame placed from pixel positions held in plain arrays, stepped
// and read back into them), so both end in the same pile bit for bit and the difference is what
// the layer tree, the sprite lookups and the records cost.
struct BareWorld {
    b2World world{b2Vec2(0.0f, 9.8f)};
    struct Box {
        b2Body* body;
        float x, y, halfWidth, halfHeight, roll;
        b2Transform placed;
    };
    std::vector<Box> boxes;

    void Add(float x, float y, float width, float height) {
        b2BodyDef def;
        def.type = b2_staticBody;
        b2Body* body = world.CreateBody(&def);
        b2PolygonShape shape;
        shape.SetAsBox(width * 0.5f / kPtm, height * 0.5f / kPtm);
        b2FixtureDef fixture;
        fixture.shape = &shape;
        fixture.density = 1.0f;
        fixture.friction = 0.3f;
        body->CreateFixture(&fixture);
        boxes.push_back({body, x, y, width * 0.5f, height * 0.5f, 0.0f, b2Transform()});
        Place(boxes.back());
    }

    static void Place(Box& box) {
        const float x = 0.0f + box.x, y = 0.0f + box.y;
        const b2Vec2 centre((x + box.halfWidth) / kPtm, (y + box.halfHeight) / kPtm);
        box.body->SetTransform(centre, box.roll * (std::numbers::pi_v<float> / 180.0f));
        box.placed = box.body->GetTransform();
    }

    static void ReadBack(Box& box) {
        const b2Transform& now = box.body->GetTransform();
        if (now.p == box.placed.p && now.q.s == box.placed.q.s && now.q.c == box.placed.q.c)
            return;
        const b2Vec2 centre = box.body->GetPosition();
        box.x = centre.x * kPtm - box.halfWidth - 0.0f;
        box.y = centre.y * kPtm - box.halfHeight - 0.0f;
        box.roll = box.body->GetAngle() * (180.0f / std::numbers::pi_v<float>);
    }

    BareWorld() {
        boxes.reserve(kBoxes + 1);
        Add(0.0f, 600.0f, 640.0f, 20.0f);
        for (int i = 0; i < kBoxes; ++i)
            Add(BoxX(i), BoxY(i), 16.0f, 16.0f);
        for (std::size_t i = 1; i < boxes.size(); ++i)
            boxes[i].body->SetType(b2_dynamicBody);
    }

    void Frame() {
        for (Box& box : boxes)
            Place(box);
        world.Step(1.0f / 60.0f, 10, 10);
        for (Box& box : boxes)
            ReadBack(box);
    }
};

void BM_BareBox2DFrame(benchmark::State& state) {
    float lastY = 0.0f;
    int contacts = 0, sunk = 0;
    double ySum = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto bare = std::make_unique<BareWorld>();
        state.ResumeTiming();
        for (int frame = 0; frame < kFrames; ++frame)
            bare->Frame();
        lastY = bare->boxes.back().y;
        contacts = bare->world.GetContactCount();
        sunk = 0;
        ySum = 0.0;
        for (std::size_t i = 1; i < bare->boxes.size(); ++i) {
            sunk += bare->boxes[i].y > kSunkTop ? 1 : 0;
            ySum += bare->boxes[i].y;
        }
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
    if (lastY <= BoxY(kBoxes - 1) + 1.0f) state.SkipWithError("the boxes did not fall");
    ReportPerFrame(state);
    state.counters["contacts"] = contacts;
    state.counters["last_y"] = lastY;
    state.counters["sunk"] = sunk;
    state.counters["y_sum"] = ySum;
}
BENCHMARK(BM_BareBox2DFrame)->Unit(benchmark::kMillisecond);

} // namespace
