/*
 * Takes the effect runtime through loading, stepping and drawing with no graphics device. Tests
 * build a binary image with EffectBinaryWriter, relocate its offsets in place, create an instance
 * from it and then step or draw that instance. The fixture supplies what the runtime asks of its
 * host: heap memory, a plain vertex buffer and an owner for the binary. Order matters: an image is
 * relocated before an instance is made from it, and instances are destroyed before TearDown shuts
 * the runtime down.
 */
#include "port/bm3/Runtime.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace port::bm3;

namespace {

class HeapAllocator : public MemoryAllocatorInterface {
public:
    void* Allocate(std::size_t size, int) override { return std::malloc(size); }
    void Free(void* block, int) override { std::free(block); }
    std::size_t Capacity(int) override { return 0x7FFFFFFF; }
};

// One plain memory buffer standing in for the host's locked vertex buffer.
class MemoryVertices : public VertexManagerInterface {
public:
    explicit MemoryVertices(std::size_t bytes) : memory(bytes) {}
    void OnWriteBegin(std::int32_t) override {}
    void OnWriteEnd(std::int32_t) override {}
    void OnDrawBegin(DrawInfo&, std::int32_t) override {}
    void OnDrawEnd(DrawInfo&, std::int32_t) override {}
    // Claims room without handing it out. Allocate does not draw on this claim, so reserved bytes
    // must go through Unreserve before the same bytes can be allocated: with 100 bytes in all and
    // 60 reserved, an Allocate of 60 fails, since 0 + 60 + 60 exceeds 100.
    bool Reserve(std::int32_t n) override {
        if (used + reserved + n > std::int32_t(memory.size())) return false;
        reserved += n;
        return true;
    }
    // All or nothing: *n is not reduced to what fits, and a request of zero or less gets null.
    void* Allocate(std::int32_t* n) override {
        if (*n <= 0 || used + reserved + *n > std::int32_t(memory.size())) return nullptr;
        void* p = memory.data() + used;
        used += *n;
        return p;
    }
    void Unreserve(std::int32_t n) override { reserved -= n; }
    void OnFrame(std::int32_t, std::int32_t) override {}
    std::int32_t GetWriteIndex() override { return 0; }
    std::int32_t GetDrawIndex() override { return 0; }
    std::int32_t GetBufferCount() override { return 1; }
    bool SetStreamSource(DrawInfo&, const StreamDesc&) override { return true; }
    void DrawPrimitive(DrawInfo&, const DrawDesc&) override {}

    std::vector<std::uint8_t> memory;
    // used only grows here, as OnFrame does nothing; a test that wants to write from the start
    // again sets it to 0.
    std::int32_t used = 0, reserved = 0;
};

class NamedBinary : public bmsln::HandleBase {
public:
    texture::HandleBase* GetTexture(std::uint32_t) override { return nullptr; }
    std::string Describe() const override { return "fixture.bmb"; }
};

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Runtime::SetGlobalSettings(false, 1.0f, 60.0f);
        Runtime::Initialise();
        Runtime::InstallAllocator(&allocator);
        Runtime::InstallVertexManager(&vertices);
    }
    void TearDown() override {
        Runtime::Shutdown();
        // The allocator is a member of this fixture and dies with it, so it is withdrawn once
        // Shutdown has run.
        Runtime::InstallAllocator(nullptr);
    }
    // Relocation adds the start of the data area to offsets in the image, so a second pass would
    // add it twice; a flag in the image records that it was done. The flag is set whatever
    // RelocateBinary returns, so a refused image still goes on to CreateInstance.
    Effect* Create(std::vector<std::uint8_t>& image) {
        if (!(image[layout::kFlags] & layout::kFlagRelocated)) {
            Runtime::RelocateBinary(image.data(), image.size());
            image[layout::kFlags] |= layout::kFlagRelocated;
        }
        return Runtime::CreateInstance(image.data() + layout::kDescription, image.data(),
                                       image.size(), &owner);
    }
    // Steps as the host does; the number of steps until the instance reports done.
    static int StepsUntilDone(Effect* e, int limit) {
        for (int n = 1; n <= limit; ++n) {
            e->PreStep();
            if (!e->LifeOver()) e->elapsed += 65536;
            // Advancing elapsed may itself end the life, so LifeOver is asked again. Such a step
            // is counted although Step is not called in it.
            if (!e->LifeOver() && !e->IsFinished()) e->done = e->Step(UpdateInfo{}) ? 1 : 0;
            if (e->LifeOver() || e->IsFinished()) return n;
        }
        return -1;
    }

    HeapAllocator allocator;
    MemoryVertices vertices{65536};
    NamedBinary owner;
};

TEST_F(RuntimeTest, RelocationRebasesOnceAndRefusesForeignOrOverlongTables) {
    Tools::EffectBinaryWriter w;
    w.AddEmitter(Tools::EffectBinaryWriter::DefaultEmitter());
    std::vector<std::uint8_t> image = w.Build();
    // Read before relocation, which overwrites this offset in place.
    std::uint32_t before = Tools::GetU32(image, layout::kDescription + 8);
    ASSERT_TRUE(Runtime::RelocateBinary(image.data(), image.size()));
    EXPECT_EQ(Tools::GetU32(image, layout::kDescription + 8),
              before + Tools::GetU32(image, layout::kDataArea));

    Tools::EffectBinaryWriter foreign;
    foreign.SetForeignDescription(std::vector<std::uint8_t>(64, 0xAB), "XFX0");
    std::vector<std::uint8_t> other = foreign.Build();
    // Kept to show that a refused image is left byte for byte as it was.
    std::vector<std::uint8_t> copy = other;
    EXPECT_FALSE(Runtime::RelocateBinary(other.data(), other.size()));
    EXPECT_EQ(other, copy);

    std::vector<std::uint8_t> overlong = w.Build();
    Tools::PutU32(overlong, layout::kDescription + 4, 60); // 60 emitters, only one present
    EXPECT_FALSE(Runtime::RelocateBinary(overlong.data(), overlong.size()));
}

TEST_F(RuntimeTest, ForeignOrBrokenDescriptionsPlayInertAndEndAtTheFirstStep) {
    Tools::EffectBinaryWriter foreign;
    foreign.SetForeignDescription(std::vector<std::uint8_t>(64, 0xAB), "XFX0");
    Tools::EffectBinaryWriter badTexture; // emitter names a texture the binary does not have
    auto e = Tools::EffectBinaryWriter::DefaultEmitter();
    e.texture = 3;
    badTexture.AddEmitter(e);
    std::vector<std::uint8_t> truncated(100, 0);
    std::memcpy(truncated.data(), kMagic, 4);
    truncated[layout::kVersion] = kFormatVersion;
    // Taken by value, because Create writes to the image and the elements of a braced list are
    // const.
    for (auto image : {foreign.Build(), badTexture.Build(), truncated}) {
        // Create reads the flags and takes the address of the description, so even a cut-off image
        // has to be as long as the header.
        if (image.size() < layout::kHeaderSize) image.resize(layout::kHeaderSize);
        Effect* effect = Create(image);
        ASSERT_NE(effect, nullptr);
        EXPECT_TRUE(effect->IsInert());
        EXPECT_EQ(StepsUntilDone(effect, 5), 1);
        Runtime::DestroyInstance(effect);
    }
    EXPECT_TRUE(owner.reportedForeign);
    EXPECT_EQ(Runtime::AllocatedBytes(), 0);
}

TEST_F(RuntimeTest, LifeAndEmittersDecideWhenAnInstanceEnds) {
    // An effectLife of 0 sets no limit and leaves the end to the emitters. A steps value of -1
    // means still running after 200 steps. In the third row the births fall at frames 2, 6 and 10.
    struct Case {
        std::uint32_t effectLife, count, start, interval, particleLife;
        bool repeat;
        int steps;
    } cases[] = {
        {5, 1, 0, 0, 100, false, 6}, // effect life L ends after L + 1 steps
        {0, 1, 0, 0, 10, false, 10}, // one particle of 10 frames
        {0, 3, 2, 4, 5, false, 15},  // last born at 2 + 8, dies 5 later
        {0, 2, 0, 1, 3, true, -1},   // repeating emitters never end by themselves
        {40, 2, 0, 1, 3, true, 41},  // ... but the effect's life does
    };
    for (const Case& c : cases) {
        Tools::EffectBinaryWriter w;
        w.SetLife(c.effectLife);
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        e.count = c.count;
        e.start = c.start;
        e.interval = c.interval;
        e.life = c.particleLife;
        e.flags = c.repeat ? std::uint32_t(kEmitterRepeat) : 0u;
        w.AddEmitter(e);
        auto image = w.Build();
        Effect* effect = Create(image);
        ASSERT_NE(effect, nullptr);
        EXPECT_FALSE(effect->IsInert());
        EXPECT_EQ(StepsUntilDone(effect, 200), c.steps) << c.count << " " << c.interval;
        Runtime::DestroyInstance(effect);
    }
}

TEST_F(RuntimeTest, StopEndsBirthsAndRestartReplaysTheSameVertices) {
    Tools::EffectBinaryWriter w;
    auto e = Tools::EffectBinaryWriter::DefaultEmitter();
    e.count = 8;
    e.interval = 2;
    e.life = 6;
    e.velocity[0] = 3.0f;
    e.spread[0] = e.spread[1] = 2.0f;
    e.gravity[1] = 0.5f;
    // With spread in play, equal vertices after Restart mean that whatever is drawn from this seed
    // starts over as well.
    e.seed = 77;
    w.AddEmitter(e);
    auto image = w.Build();
    Effect* effect = Create(image);
    ASSERT_NE(effect, nullptr);
    for (int i = 0; i < 5; ++i)
        effect->Step(UpdateInfo{});
    DrawInfo info;
    effect->colour[0] = effect->colour[1] = effect->colour[2] = effect->colour[3] = 1.0f;
    effect->WriteVertices(info);
    // Frame 5: particles born at 0, 2 and 4 are alive.
    EXPECT_EQ(effect->WrittenVertices(), 3 * Effect::kVerticesPerParticle);
    std::vector<std::uint8_t> first(vertices.memory.begin(),
                                    vertices.memory.begin() + vertices.used);

    effect->Restart();
    // Without this the second write would land behind the first, and the copy below would hold
    // both.
    vertices.used = 0;
    for (int i = 0; i < 5; ++i)
        effect->Step(UpdateInfo{});
    effect->WriteVertices(info);
    std::vector<std::uint8_t> second(vertices.memory.begin(),
                                     vertices.memory.begin() + vertices.used);
    EXPECT_EQ(first, second);

    effect->flags |= Effect::kStopRequested;
    effect->PreStep();
    // Starts at 1 to count the Step that returns true. Without the stop, the eighth particle would
    // be born at frame 14 and end at 20, 15 steps from here.
    int steps = 1;
    while (!effect->Step(UpdateInfo{}))
        ++steps;
    EXPECT_EQ(steps, 6); // no births from frame 5 on; those born before live out their 6 frames
    Runtime::DestroyInstance(effect);
}

TEST_F(RuntimeTest, VerticesThatDoNotFitAreLeftOut) {
    MemoryVertices small(10 * Effect::kVerticesPerParticle * Effect::kVertexStride);
    Runtime::InstallVertexManager(&small);
    Tools::EffectBinaryWriter w;
    auto e = Tools::EffectBinaryWriter::DefaultEmitter();
    e.count = 64;
    w.AddEmitter(e);
    auto image = w.Build();
    Effect* effect = Create(image);
    ASSERT_NE(effect, nullptr);
    DrawInfo info;
    effect->WriteVertices(info);
    // As many as fit, and the rest counted as left out.
    EXPECT_EQ(effect->WrittenVertices(), 10 * Effect::kVerticesPerParticle);
    EXPECT_EQ(effect->AliveParticles(), 64);
    // Counted in particles, 64 - 10, whereas WrittenVertices counts vertices.
    EXPECT_EQ(effect->LeftOut(), 54);
    EXPECT_LE(small.used, std::int32_t(small.memory.size()));
    // Room reserved while writing must be given back, or it would count against later writes.
    EXPECT_EQ(small.reserved, 0);
    Runtime::DestroyInstance(effect);
}

} // namespace
