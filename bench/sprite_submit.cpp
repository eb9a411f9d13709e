// CPU time to submit a frame of sprites through the graphics context, on a hidden OpenGL
// window (the offscreen video driver when no display is set), beside its anchor: the same
// quads drawn by plain OpenGL as one batch (each quad's corners transformed on the CPU, one
// buffer upload, one draw) into an off-screen target of the same size. Both report the time
// per sprite; the scene's end is inside the timed part, presenting is not. Filled rectangles
// through the fixed-function path are measured against the same anchor.
#include "bench/PlainGL.h"
#include "platform/gfx/Graphics.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/gfx/Sprite.h"
#include "port/d3d9/Device.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace port::d3d9;

constexpr int kWidth = 1280, kHeight = 720;

// Where sprite i sits, and its turn, in both programs.
float SpriteX(int i) {
    return float(i % kWidth);
}
float SpriteY(int i) {
    return float((i / kWidth) * 8);
}
float SpriteAngle(int i) {
    return float(i) * 0.01f;
}

void ReportPerSprite(benchmark::State& state, int count) {
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_sprite"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The device and context as the shell makes them, through the platform's graphics object.
struct Setup {
    SDL_Window* window = bench::HiddenWindow(kWidth, kHeight);
    std::shared_ptr<VL4::Graphics> graphics = std::make_shared<VL4::Graphics>();
    std::shared_ptr<VL4::GraphicsContext> ctx;

    Setup() {
        if (window && graphics->Create(window, kWidth, kHeight, false))
            ctx = graphics->GetContext();
    }
    ~Setup() {
        ctx.reset();
        graphics->Release();
        if (window) SDL_DestroyWindow(window);
    }
};

void SubmitSprites(benchmark::State& state) {
    Setup s;
    if (!s.ctx) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    auto tex = std::make_shared<VL4::D3D9Texture>();
    s.graphics->GetDevice()->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           tex->texture.Put());
    const int count = int(state.range(0));
    std::vector<std::unique_ptr<VL4::Sprite>> sprites;
    for (int i = 0; i < count; ++i) {
        auto sp = std::make_unique<VL4::Sprite>();
        sp->SetTexture(tex, float(i % 4) * 16, 0, 16, 16, 8, 8);
        sp->SetVertexShader(s.ctx->GetBuiltinVertexShader(1));
        sp->SetPixelShader(s.ctx->GetBuiltinPixelShader(1));
        sp->Rotate(0, 0, SpriteAngle(i));
        sprites.push_back(std::move(sp));
    }
    for (auto _ : state) {
        s.ctx->BeginScene();
        s.ctx->SetBlendMode(1);
        s.ctx->SetAlphaBlend(true);
        for (int i = 0; i < count; ++i)
            sprites[std::size_t(i)]->RenderAt(*s.ctx, SpriteX(i), SpriteY(i), 0);
        s.ctx->EndScene();
        // Wait for the GPU outside the timed CPU part.
        state.PauseTiming();
        s.ctx->Present(0);
        state.ResumeTiming();
    }
    ReportPerSprite(state, count);
}

// Filled rectangles of the sprites' size and places through the fixed-function path, each with
// its own colour, as the context draws boxes and gauges.
void SubmitRects(benchmark::State& state) {
    Setup s;
    if (!s.ctx) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const int count = int(state.range(0));
    for (auto _ : state) {
        s.ctx->BeginScene();
        s.ctx->SetBlendMode(1);
        s.ctx->SetAlphaBlend(true);
        for (int i = 0; i < count; ++i) {
            const float x = SpriteX(i), y = SpriteY(i);
            s.ctx->DrawRect(x - 8, y - 8, x + 8, y + 8,
                            0xFF000000u | std::uint32_t(i) * 2654435761u, true);
        }
        s.ctx->EndScene();
        state.PauseTiming();
        s.ctx->Present(0);
        state.ResumeTiming();
    }
    ReportPerSprite(state, count);
}

// ---------------------------------------------------------------- the anchor

const char* kAnchorVertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
out vec2 tc;
out vec4 tint;
void main() {
  gl_Position = vec4(pos.x / 640.0 - 1.0, 1.0 - pos.y / 360.0, 0.5, 1.0);
  tc = uv;
  tint = color;
}
)";

const char* kAnchorFragment = R"(#version 330 core
uniform sampler2D tex;
in vec2 tc;
in vec4 tint;
out vec4 color;
void main() { color = texture(tex, tc) * tint; }
)";

struct AnchorVertex {
    float x, y, u, v;
    float r, g, b, a;
};

// The batch's objects in a plain OpenGL context.
struct Anchor {
    bench::PlainGL gl{kWidth, kHeight};
    GLuint program = 0, vao = 0, vbo = 0, texture = 0;
    std::unique_ptr<bench::PlainTarget> target;

    Anchor() {
        if (!gl.context) return;
        program = bench::LinkProgram(kAnchorVertex, kAnchorFragment);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(AnchorVertex), nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(AnchorVertex),
                              reinterpret_cast<const void*>(8));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(AnchorVertex),
                              reinterpret_cast<const void*>(16));
        std::vector<std::uint32_t> texels(64 * 64, 0);
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        target = std::make_unique<bench::PlainTarget>(kWidth, kHeight);
        target->Bind();
        glBindTexture(GL_TEXTURE_2D, texture);
        glUseProgram(program);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~Anchor() {
        if (!gl.context) return;
        target.reset();
        glDeleteTextures(1, &texture);
        glDeleteBuffers(1, &vbo);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
    }
};

void AnchorBatch(benchmark::State& state) {
    Anchor a;
    if (!a.gl.context) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int count = int(state.range(0));
    // The sprites' quads: 16 x 16 texels from the pivot (8, 8), turned and placed.
    struct Quad {
        float c, s, x, y, u0;
    };
    std::vector<Quad> quads;
    for (int i = 0; i < count; ++i)
        quads.push_back({std::cos(SpriteAngle(i)), std::sin(SpriteAngle(i)), SpriteX(i), SpriteY(i),
                         float(i % 4) * 0.25f});
    std::vector<AnchorVertex> vertices;
    for (auto _ : state) {
        vertices.clear();
        for (const Quad& q : quads) {
            auto corner = [&](float px, float py, float u, float v) {
                vertices.push_back(
                    {px * q.c - py * q.s + q.x, px * q.s + py * q.c + q.y, u, v, 1, 1, 1, 1});
            };
            const float u1 = q.u0 + 0.25f;
            corner(-8, -8, q.u0, 0);
            corner(8, -8, u1, 0);
            corner(-8, 8, q.u0, 0.25f);
            corner(8, -8, u1, 0);
            corner(-8, 8, q.u0, 0.25f);
            corner(8, 8, u1, 0.25f);
        }
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(AnchorVertex)),
                     vertices.data(), GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        glFlush();
        state.PauseTiming();
        glFinish();
        state.ResumeTiming();
    }
    ReportPerSprite(state, count);
}

BENCHMARK(AnchorBatch)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SubmitSprites)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SubmitRects)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
