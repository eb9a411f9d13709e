// The effect worker's work per effect and frame: one step of a runtime instance and writing its
// particles (400 alive, three emitters) into lent vertex memory.
#include "port/bm3/Runtime.h"
#include "tools/lib/EffectBinaryWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace port::bm3;

// Passes requests straight to malloc and free, so each block belongs to the runtime until it hands
// it back through Free. The int argument is ignored, and the reported capacity is the largest
// signed 32-bit value, so it sets no practical limit.
class HeapAllocator : public MemoryAllocatorInterface {
public:
    void* Allocate(std::size_t size, int) override { return std::malloc(size); }
    void Free(void* block, int) override { std::free(block); }
    std::size_t Capacity(int) override { return 0x7FFFFFFF; }
};

// Lends vertex memory from one fixed byte array by moving an offset forward. There is a single
// buffer, at index 0, so each write pass reuses the same bytes.
class Vertices : public VertexManagerInterface {
public:
    // Only this rewinds the offset; without it, successive frames would use up the 65536 bytes and
    // Allocate would return null.
    void OnWriteBegin(std::int32_t) override { used = 0; }
    void OnWriteEnd(std::int32_t) override {}
    void OnDrawBegin(DrawInfo&, std::int32_t) override {}
    void OnDrawEnd(DrawInfo&, std::int32_t) override {}
    bool Reserve(std::int32_t n) override {
        if (used + reserved + n > std::int32_t(memory.size())) return false;
        reserved += n;
        return true;
    }
    void* Allocate(std::int32_t* n) override {
        // Reserved bytes count as taken until Unreserve: with 60000 reserved and none used, a
        // request for 6000 fails, as 66000 exceeds 65536.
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

    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(65536);
    std::int32_t used = 0, reserved = 0;
};

void BM_StepAndWrite(benchmark::State& state) {
    HeapAllocator allocator;
    Vertices vertices;
    Runtime::Initialise();
    Runtime::InstallAllocator(&allocator);
    Runtime::InstallVertexManager(&vertices);

    Tools::EffectBinaryWriter w;
    for (int i = 0; i < 3; ++i) {
        auto e = Tools::EffectBinaryWriter::DefaultEmitter();
        // Three emitters of 134 make 402 particles, the header's round 400.
        e.count = 134;
        e.life = 1000;
        e.flags = kEmitterRepeat;
        e.velocity[0] = 1.5f;
        e.spread[0] = e.spread[1] = 2.0f;
        e.gravity[1] = 0.05f;
        e.seed = std::uint32_t(i);
        w.AddEmitter(e);
    }
    std::vector<std::uint8_t> image = w.Build();
    Runtime::RelocateBinary(image.data(), image.size());
    image[layout::kFlags] |= layout::kFlagRelocated;
    // The instance is given pointers into image, so the vector must not be resized or freed before
    // DestroyInstance.
    Effect* effect = Runtime::CreateInstance(image.data() + layout::kDescription, image.data(),
                                             image.size(), nullptr);
    for (float& c : effect->colour)
        c = 1.0f;
    DrawInfo info;
    UpdateInfo step;
    for (auto _ : state) {
        effect->PreStep();
        effect->Step(step);
        effect->WriteVertices(info);
        benchmark::DoNotOptimize(vertices.memory.data());
    }
    // Read from the instance, so it has to come before DestroyInstance.
    state.counters["vertices"] = effect->WrittenVertices();
    Runtime::DestroyInstance(effect);
    Runtime::Shutdown();
    Runtime::InstallVertexManager(nullptr);
    Runtime::InstallAllocator(nullptr);
}
BENCHMARK(BM_StepAndWrite);

} // namespace
