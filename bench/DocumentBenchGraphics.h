#pragma once
// The document graphics over a hidden window of the given size, installed as the process-wide
// instance while it lives, for the document benchmarks.
#include "mise/graphics/CMiseDX_VLCommon.h"
#include "tests/support/HeadlessDevice.h"

#include <benchmark/benchmark.h>

#include <memory>

struct DocumentBenchGraphics {
    TestSupport::HeadlessGraphics gfx;
    std::unique_ptr<Mise::CMiseDX_VLCommon> graphics;

    DocumentBenchGraphics(int width, int height) : gfx(width, height) {
        if (!gfx.Ok()) return;
        graphics = std::make_unique<Mise::CMiseDX_VLCommon>(gfx.Device(), gfx.Graphics().get());
        *Mise::GetGraphicsInstancePtr() = graphics.get();
    }
    ~DocumentBenchGraphics() {
        *Mise::GetGraphicsInstancePtr() = nullptr;
        graphics.reset();
    }
    DocumentBenchGraphics(const DocumentBenchGraphics&) = delete;
    DocumentBenchGraphics& operator=(const DocumentBenchGraphics&) = delete;

    bool Ok() const { return graphics != nullptr; }
    // Lets the GPU catch up, outside the timed part.
    void Present(benchmark::State& state) {
        state.PauseTiming();
        graphics->Present(nullptr, nullptr, nullptr, nullptr, 0);
        state.ResumeTiming();
    }
};
