// Effects without the worker: stepping to the target time, lending of vertex buffers, life,
// empty and foreign binaries.
#include "tests/engine/effect/EffectFixture.h"

#include "port/bm3/Runtime.h"

#include <vector>

namespace efx {
namespace {

class BMEffectTest : public EffectFixture {};

TEST_F(BMEffectTest, UpdatesStepToTheTargetAndRestartWhenItFallsBehind) {
    auto adapter = MakeAdapter();
    auto binary = adapter->LoadBinary(WriteBinary("long", Particles(32, 32, 8, 1000)));
    ASSERT_TRUE(binary);
    auto effect = AsBM(adapter->CreateEffect(binary));
    ASSERT_TRUE(effect);
    ASSERT_TRUE(effect->GetInstance()) << "without the worker the instance comes at once";

    // target, then the elapsed frames and the runtime's frame after the update, and its result.
    struct Step {
        float target;
        std::int64_t elapsed;
        bool updated;
    } steps[] = {
        {0.0f, 0, false},                      // nothing to do
        {10.0f, 10, true},                     // ten steps
        {10.0f, 10, false}, {10.5f, 11, true}, // runs while the target is ahead: eleven
        {10.5f, 11, true},                     // 11 > 10.5: restart, eleven again
        {3.0f, 3, true},                       // behind: restart and three steps
        {4.0f, 4, true},
    };
    for (const Step& s : steps) {
        effect->SetTargetTime(s.target);
        EXPECT_EQ(effect->Update(), s.updated) << s.target;
        EXPECT_EQ(effect->GetElapsed(), s.elapsed) << s.target;
        EXPECT_EQ(effect->GetInstance()->Frame(), s.elapsed) << s.target;
        EXPECT_EQ(effect->GetInstance()->elapsed.load(), s.elapsed * 65536) << s.target;
    }
    // Rewind: the next update restarts the instance and stops at 0.
    effect->Rewind();
    EXPECT_FALSE(effect->Update());
    EXPECT_EQ(effect->GetInstance()->Frame(), 0);
}

TEST_F(BMEffectTest, TargetsBeforeTheInstanceExistAreIgnored) {
    auto adapter = Tarn::BM::Create();
    ASSERT_TRUE(adapter->Init(gfx.Graphics(), true));
    bm = adapter;
    auto binary = adapter->LoadBinary(WriteBinary("fx", Particles(32, 32, 8, 100)));
    auto effect = AsBM(adapter->CreateEffect(binary));
    ASSERT_TRUE(effect);
    if (!effect->GetInstance()) {
        effect->SetTargetTime(10.0f);
        EXPECT_EQ(effect->GetTargetTime(), 0.0f);
    }
}

TEST_F(BMEffectTest, LifeEndsAfterLifePlusOneStepsAndFinishedEffectsGiveTheirBufferBack) {
    auto adapter = MakeAdapter();
    Tools::EffectBinaryWriter w = Particles(32, 32, 8, 1000);
    w.SetLife(5);
    auto effect = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("life5", w))));
    ASSERT_TRUE(effect);
    effect->SetColor(1, 1, 1, 1);
    std::size_t freeBefore = adapter->FreeBufferCount();
    for (int step = 1; step <= 5; ++step) {
        effect->SetTargetTime(float(step));
        EXPECT_TRUE(effect->Update());
        EXPECT_FALSE(effect->IsFinished()) << step;
        EXPECT_GE(effect->GetVertexBufferIndex(), 0);
    }
    EXPECT_EQ(adapter->FreeBufferCount(), freeBefore - 1);
    effect->SetTargetTime(6.0f);
    EXPECT_TRUE(effect->Update());
    EXPECT_TRUE(effect->IsFinished());
    EXPECT_EQ(effect->GetVertexBufferIndex(), -1);
    EXPECT_EQ(adapter->FreeBufferCount(), freeBefore);
    // Finished: nothing is stepped further and nothing is drawn.
    effect->SetTargetTime(7.0f);
    EXPECT_TRUE(effect->Update());
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFF000000u);
}

TEST_F(BMEffectTest, SixtyFourEffectsGetBuffersAndTheNextKeepsWhatItHad) {
    auto adapter = MakeAdapter();
    auto binary = adapter->LoadBinary(WriteBinary("spark", Particles(32, 32, 8, 3)));
    ASSERT_TRUE(binary);
    std::vector<std::shared_ptr<Tarn::BMEffect>> effects;
    for (int i = 0; i < 65; ++i) {
        effects.push_back(AsBM(adapter->CreateEffect(binary)));
        effects.back()->SetColor(1, 1, 1, 1);
        effects.back()->SetTargetTime(1.0f);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_TRUE(effects[std::size_t(i)]->Update()) << i;
    EXPECT_EQ(adapter->FreeBufferCount(), 0u);
    EXPECT_FALSE(effects[64]->Update()) << "the 65th finds no buffer";
    EXPECT_EQ(effects[64]->GetVertexBufferIndex(), -1);

    // An effect that already has vertices keeps them (and shows them) when no buffer is free.
    std::int32_t kept = effects[0]->GetVertexBufferIndex();
    effects[0]->SetTargetTime(2.0f);
    EXPECT_FALSE(effects[0]->Update());
    EXPECT_EQ(effects[0]->GetVertexBufferIndex(), kept);
    EXPECT_EQ(At(DrawFrame(*effects[0]), 32, 32), 0xFFFFFFFFu);

    // Finishing effects give their buffers back, and the 65th gets one.
    for (int i = 1; i < 4; ++i) {
        effects[std::size_t(i)]->SetTargetTime(4.0f);
        EXPECT_TRUE(effects[std::size_t(i)]->Update());
        EXPECT_TRUE(effects[std::size_t(i)]->IsFinished());
    }
    EXPECT_EQ(adapter->FreeBufferCount(), 3u);
    effects[64]->SetTargetTime(2.0f);
    EXPECT_TRUE(effects[64]->Update());
    EXPECT_GE(effects[64]->GetVertexBufferIndex(), 0);
    // Dropped effects give theirs back too.
    effects.clear();
    EXPECT_EQ(adapter->FreeBufferCount(), 64u);
}

TEST_F(BMEffectTest, EffectsDrawTheirParticlesOnTheDevice) {
    auto adapter = MakeAdapter();
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/texture/green.png"), SolidPng(0x00FF00)));
    Tools::EffectBinaryWriter w;
    auto plain = Tools::EffectBinaryWriter::DefaultEmitter();
    plain.origin[0] = 16;
    plain.origin[1] = 16;
    plain.sizeStart = plain.sizeEnd = 12;
    plain.colourStart[2] = plain.colourEnd[2] = 0.0f; // yellow
    auto textured = plain;
    textured.origin[0] = 48;
    textured.origin[1] = 40;
    textured.texture = 0;
    w.AddEmitter(plain);
    w.AddEmitter(textured);
    w.AddTexture(u"green");
    auto effect = adapter->CreateEffect(adapter->LoadBinary(WriteBinary("two", w)));
    ASSERT_TRUE(effect);
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    ASSERT_TRUE(effect->Update());
    auto px = DrawFrame(*effect);
    EXPECT_EQ(At(px, 16, 16), 0xFFFFFF00u);
    EXPECT_EQ(At(px, 48, 40), 0xFF00FF00u);
    EXPECT_EQ(At(px, 32, 32), 0xFF000000u);
    EXPECT_EQ(At(px, 16, 30), 0xFF000000u);

    // The world matrix moves the particles: (+8, -8).
    float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 8, -8, 0, 1};
    effect->SetMatrix(world);
    effect->SetTargetTime(2.0f);
    ASSERT_TRUE(effect->Update());
    px = DrawFrame(*effect);
    EXPECT_EQ(At(px, 24, 8), 0xFFFFFF00u);
    EXPECT_EQ(At(px, 16, 16), 0xFF000000u);
    EXPECT_EQ(At(px, 56, 32), 0xFF00FF00u);

    // Half the colour halves what an alpha-blended particle adds to black.
    effect->SetColor(1, 1, 1, 0.5f);
    effect->SetTargetTime(3.0f);
    ASSERT_TRUE(effect->Update());
    std::uint32_t c = At(DrawFrame(*effect), 24, 8);
    EXPECT_NEAR(int((c >> 16) & 0xFF), 128, 2);
    EXPECT_EQ(c & 0xFF, 0u);
}

TEST_F(BMEffectTest, ForeignDescriptionsPlayInertAndAreReportedOncePerBinary) {
    auto adapter = MakeAdapter();
    Tools::EffectBinaryWriter w;
    w.SetForeignDescription(std::vector<std::uint8_t>(256, 0x5A), "OTHR");
    w.AddTexture(u"missing");
    std::string path = WriteBinary("foreign", w);
    ::testing::internal::CaptureStderr();
    auto binary = adapter->LoadBinary(path);
    ASSERT_TRUE(binary);
    auto first = adapter->CreateEffect(binary);
    auto second = adapter->CreateEffect(binary);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(AsBM(first)->GetInstance()) << "never a null instance";
    // The missing texture is said apart; the foreign description once.
    const std::string foreign = "bm3: " + path;
    std::size_t reports = 0;
    for (std::size_t at = err.find(foreign); at != std::string::npos;
         at = err.find(foreign, at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << err;
    for (auto& e : {first, second}) {
        e->SetColor(1, 1, 1, 1);
        EXPECT_FALSE(e->IsFinished());
        e->SetTargetTime(5.0f);
        EXPECT_TRUE(e->Update());
        EXPECT_TRUE(e->IsFinished()) << "ends at its first step";
        EXPECT_EQ(AsBM(e)->GetInstance()->Frame(), 0);
    }
    EXPECT_EQ(At(DrawFrame(*first), 32, 32), 0xFF000000u);
}

TEST_F(BMEffectTest, EmptyAndBrokenBinariesNeverReachInstanceCreation) {
    auto adapter = MakeAdapter();
    EXPECT_FALSE(adapter->CreateEffect(nullptr));
    EXPECT_FALSE(adapter->LoadBinary(dir.File("fx/bmsln/none.bmb")));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/bmsln/empty.bmb"), {}));
    ASSERT_TRUE(
        TestSupport::WriteBytes(dir.File("fx/bmsln/short.bmb"), std::vector<std::uint8_t>(127, 0)));

    Tools::EffectBinaryWriter named = Particles(1, 1, 1, 1);
    named.AddTexture(u"a");
    named.AddChild(u"b");
    const std::vector<std::uint8_t> good = named.Build();
    namespace L = port::bm3::layout;
    // Each case breaks one offset or count of the header or a name table.
    struct Case {
        const char* what;
        std::size_t field;
        std::uint32_t value;
    } cases[] = {
        {"texture count past the end", L::kTextureCount, 0x40000000u},
        {"texture table past the end", L::kTextureTable, 0xFFFFFFF0u},
        {"child table past the end", L::kChildTable, std::uint32_t(good.size())},
        {"data area past the end", L::kDataArea, 0xFFFFFFFFu},
        {"string area past the end", L::kStringArea, std::uint32_t(good.size()) - 1},
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(adapter->LoadBinary(dir.File("fx/bmsln/empty.bmb")));
    EXPECT_FALSE(adapter->LoadBinary(dir.File("fx/bmsln/short.bmb")));
    for (const Case& c : cases) {
        auto bytes = good;
        Tools::PutU32(bytes, c.field, c.value);
        std::string path = dir.File(std::string("fx/bmsln/") + std::to_string(c.field) + ".bmb");
        ASSERT_TRUE(TestSupport::WriteBytes(path, bytes));
        EXPECT_FALSE(adapter->LoadBinary(path)) << c.what;
    }
    // A name that runs to the end of the file without its terminating zero.
    auto unterminated = good;
    unterminated.resize(Tools::GetU32(good, L::kStringArea) + 1);
    Tools::PutU32(unterminated, L::kDataArea, 0); // tables now read from the header
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/bmsln/cut.bmb"), unterminated));
    EXPECT_FALSE(adapter->LoadBinary(dir.File("fx/bmsln/cut.bmb")));
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/bmsln/good.bmb"), good));
    EXPECT_TRUE(adapter->LoadBinary(dir.File("fx/bmsln/good.bmb")));
}

TEST_F(BMEffectTest, ImagesAlreadyRelocatedAreNotRelocatedAgain) {
    auto adapter = MakeAdapter();
    std::vector<std::uint8_t> image = Particles(32, 32, 10, 100).Build();
    ASSERT_TRUE(port::bm3::Runtime::RelocateBinary(image.data(), image.size()));
    image[port::bm3::layout::kFlags] |= port::bm3::layout::kFlagRelocated;
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/bmsln/ready.bmb"), image));
    // A second relocation would move the emitter table past the end of the file.
    auto effect = AsBM(adapter->CreateEffect(adapter->LoadBinary(dir.File("fx/bmsln/ready.bmb"))));
    ASSERT_TRUE(effect);
    EXPECT_FALSE(effect->GetInstance()->IsInert());
    effect->SetColor(1, 1, 1, 1);
    effect->SetTargetTime(1.0f);
    ASSERT_TRUE(effect->Update());
    EXPECT_EQ(At(DrawFrame(*effect), 32, 32), 0xFFFFFFFFu);

    // Our magic with a description relocation refused (the header's table disagrees): inert.
    std::vector<std::uint8_t> refused = Particles(32, 32, 10, 100).Build();
    Tools::PutU32(refused, port::bm3::layout::kEmitterTable, 4);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("fx/bmsln/refused.bmb"), refused));
    ::testing::internal::CaptureStderr();
    auto odd = AsBM(adapter->CreateEffect(adapter->LoadBinary(dir.File("fx/bmsln/refused.bmb"))));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->GetInstance()->IsInert());
}

TEST_F(BMEffectTest, TheElapsedCounterKeepsCountingForLongEffects) {
    auto adapter = MakeAdapter();
    auto effect = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("loop", Endless()))));
    ASSERT_TRUE(effect);
    // A live effect goes a bounded number of frames an update: as many updates as it takes.
    auto reach = [&](float target) {
        effect->SetTargetTime(target);
        const auto passes = std::int64_t(target) / Tarn::BMEffect::kMaxFramesPerUpdate + 1;
        for (std::int64_t i = 0; i < passes && float(effect->GetElapsed()) < target; ++i)
            EXPECT_TRUE(effect->Update());
    };
    // Past 2^15 frames a 32-bit counter of 1/65536 frames would have wrapped negative.
    reach(40000.0f);
    EXPECT_EQ(effect->GetElapsed(), 40000);
    EXPECT_EQ(effect->GetInstance()->elapsed.load(), std::int64_t(40000) * 65536);
    EXPECT_FALSE(effect->IsFinished());
    // Past 2^24 frames a float counter would stop moving; ours keeps stepping one at a time.
    reach(16777216.0f);
    reach(16777218.0f);
    EXPECT_EQ(effect->GetElapsed(), 16777218);
    EXPECT_FALSE(effect->IsFinished());
}

TEST_F(BMEffectTest, FarTargetsAreReachedAtOnceByEndedEffectsAndStepByStepByLiveOnes) {
    auto adapter = MakeAdapter();
    constexpr float kFar = 2147483648.0f; // what `frame = 2147483647` asks, as a float
    const auto far = std::int64_t(kFar);
    // Life over, or nothing left alive: the far target is reached in the same update.
    Tools::EffectBinaryWriter lifeOf5 = Particles(32, 32, 8, 1000);
    lifeOf5.SetLife(5);
    struct Case {
        const char* what;
        Tools::EffectBinaryWriter binary;
        std::int64_t frame;   // the runtime's own frame: stepped only while something lived
        std::int64_t counter; // its elapsed counter, in 1/65536 frames
    } cases[] = {
        {"a life of five frames", lifeOf5, 5, 6 * 65536},
        {"one particle of three frames, no life", Particles(32, 32, 8, 3), 3, far * 65536},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto effect =
            AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("end", c.binary))));
        ASSERT_TRUE(effect);
        effect->SetTargetTime(kFar);
        EXPECT_TRUE(effect->Update());
        EXPECT_TRUE(effect->IsFinished());
        EXPECT_EQ(effect->GetElapsed(), far);
        EXPECT_EQ(effect->GetInstance()->Frame(), c.frame);
        EXPECT_EQ(effect->GetInstance()->elapsed.load(), c.counter);
        // The counters stepped one at a time would have come to the same; a target behind
        // restarts the effect as before.
        effect->SetTargetTime(2.0f);
        EXPECT_TRUE(effect->Update());
        EXPECT_EQ(effect->GetElapsed(), 2);
        EXPECT_EQ(effect->GetInstance()->Frame(), 2);
        EXPECT_FALSE(effect->IsFinished());
    }

    // An effect that never ends moves a bounded number of frames an update and carries the rest.
    auto endless = AsBM(adapter->CreateEffect(adapter->LoadBinary(WriteBinary("loop", Endless()))));
    ASSERT_TRUE(endless);
    endless->SetTargetTime(kFar);
    const std::int64_t step = Tarn::BMEffect::kMaxFramesPerUpdate;
    for (std::int64_t pass = 1; pass <= 3; ++pass) {
        EXPECT_TRUE(endless->Update());
        EXPECT_EQ(endless->GetElapsed(), pass * step);
        EXPECT_EQ(endless->GetInstance()->Frame(), pass * step);
        EXPECT_FALSE(endless->IsFinished());
    }
    // Within the bound the target is reached in one update.
    endless->SetTargetTime(float(4 * step - 1));
    EXPECT_TRUE(endless->Update());
    EXPECT_EQ(endless->GetElapsed(), 4 * step - 1);
}

} // namespace
} // namespace efx

namespace efx {
namespace {

// Emitters of many particles, one pixel each, scattered over one half of the screen at frame 1.
class BMManyParticlesTest : public EffectFixture {
protected:
    static port::bm3::EmitterRecord Scatter(float x, std::uint32_t count, std::uint32_t seed) {
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        e.count = count;
        e.seed = seed;
        e.origin[0] = x;
        e.origin[1] = 32;
        e.spread[0] = 15;
        e.spread[1] = 31;
        e.sizeStart = e.sizeEnd = 1;
        return e;
    }
    static Tools::EffectBinaryWriter Of(std::initializer_list<port::bm3::EmitterRecord> emitters) {
        Tools::EffectBinaryWriter w;
        for (const auto& e : emitters)
            w.AddEmitter(e);
        return w;
    }
    // The lit pixels left and right of the middle once the effect is drawn at frame 1.
    std::pair<int, int> Lit(const std::string& name, const Tools::EffectBinaryWriter& w) {
        auto effect = bm->CreateEffect(bm->LoadBinary(WriteBinary(name, w)));
        EXPECT_TRUE(effect);
        if (!effect) return {-1, -1};
        effect->SetColor(1, 1, 1, 1);
        effect->SetTargetTime(1.0f);
        EXPECT_TRUE(effect->Update());
        const auto px = DrawFrame(*effect);
        std::pair<int, int> lit{0, 0};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (At(px, x, y) != 0xFF000000u) ++(x < 32 ? lit.first : lit.second);
        return lit;
    }
};

// Two emitters of 3,400 particles in one effect draw as each draws alone, and as two effects
// would: every particle of both.
TEST_F(BMManyParticlesTest, EveryEmitterDrawsAllItsParticles) {
    MakeAdapter();
    const auto left = Scatter(16, 3400, 1), right = Scatter(48, 3400, 2);
    const auto alone = std::make_pair(Lit("left", Of({left})).first, Lit("right", Of({right})).second);
    // 3,400 one-pixel particles over 31 x 63 pixels light most of them.
    EXPECT_GT(alone.first, 1400);
    EXPECT_GT(alone.second, 1400);
    EXPECT_EQ(Lit("both", Of({left, right})), alone);
    // Three such emitters, the third over the first.
    const auto three = Lit("three", Of({left, right, Scatter(16, 3400, 3)}));
    EXPECT_GT(three.first, alone.first);
    EXPECT_EQ(three.second, alone.second);
}

// Where the vertex memory effects share runs out, an effect draws what fits, from every emitter,
// and says once which effect left out how many.
TEST_F(BMManyParticlesTest, WhatNoVertexMemoryHoldsIsSaidOncePerEffect) {
    MakeAdapter();
    // Room for one buffer to grow to 128 KiB: 910 particles of six vertices.
    bm->Vertex().SetBudget(Tarn::BM::kBufferCount * Tarn::BMVertex::kBufferSize +
                           Tarn::BMVertex::kBufferSize);
    const std::string path = WriteBinary("crowd", Of({Scatter(16, 3400, 1), Scatter(48, 3400, 2)}));
    auto effect = bm->CreateEffect(bm->LoadBinary(path));
    ASSERT_TRUE(effect);
    effect->SetColor(1, 1, 1, 1);
    ::testing::internal::CaptureStderr();
    effect->SetTargetTime(1.0f);
    EXPECT_TRUE(effect->Update());
    // What fits comes from both emitters.
    const auto px = DrawFrame(*effect);
    int lit[2] = {0, 0};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (At(px, x, y) != 0xFF000000u) ++lit[x < 32 ? 0 : 1];
    EXPECT_GT(lit[0], 300);
    EXPECT_GT(lit[1], 300);
    for (float frame : {2.0f, 3.0f}) {
        effect->SetTargetTime(frame);
        EXPECT_TRUE(effect->Update());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kst: " + path +
                  ": the effect left out 5890 of its 6800 particles: their vertices need more "
                  "memory than effects share\n");
}

} // namespace
} // namespace efx
