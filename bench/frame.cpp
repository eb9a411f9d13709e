// CPU time of one frame of the demo scene: the update (the demo's update function and the frame
// tasks) and the render submission (the render script, its slots and sprites, present), on a
// hidden OpenGL window (the offscreen video driver when no display is set); beside it, its
// anchor: the same passes drawn by plain OpenGL (the glow's bright pass, two blur passes and
// composite into the 64 x 64 canvas, then three tiles of it on the cleared 1280 x 720 screen,
// presented).
#include "app/AppState.h"
#include "app/Boot.h"
#include "app/GameLoop.h"
#include "app/MainWindow.h"
#include "bench/PlainGL.h"
#include "port/os/MessageQueue.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

// The demo's scripts read as plain files from the source tree.
bool StartDemo() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::error_code error;
    std::filesystem::current_path(KST_DEMO_DIR, error);
    if (error) return false;
    if (!CreateMainWindow(1280, 720, "kst_trial", "kst bench") || !BootEngine()) return false;
    // The first frames compile the programs they draw with; they are not what is measured.
    for (int i = 0; i < 3; ++i) {
        UpdateFrame();
        RenderFrame();
    }
    return true;
}

void BM_DemoFrame(benchmark::State& state) {
    static const bool started = StartDemo();
    if (!started) {
        state.SkipWithError("no window or device");
        return;
    }
    for (auto _ : state) {
        UpdateFrame();
        benchmark::DoNotOptimize(RenderFrame());
    }
    state.counters["updates"] = GetAppState().updateCount;
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMicrosecond);

const char* kQuadVertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
uniform vec4 place; // x, y, width, height in clip units; the whole target when (-1, -1, 2, 2)
out vec2 tc;
void main() {
  tc = pos;
  gl_Position = vec4(place.xy + pos * place.zw, 0.5, 1.0);
}
)";

const char* kBrightFragment = R"(#version 330 core
uniform sampler2D source;
in vec2 tc;
out vec4 color;
void main() { color = vec4((texture(source, tc).rgb + 1.0) * 0.5, 1.0); }
)";

const char* kBlurFragment = R"(#version 330 core
uniform sampler2D source;
uniform vec2 step;
in vec2 tc;
out vec4 color;
void main() {
  vec4 sum = vec4(0.0);
  for (int k = 0; k < 8; ++k) {
    float w = exp(-float((2 * k + 1) * (2 * k + 1)) / 8.0) * 0.35;
    sum += w * (texture(source, tc - float(2 * k + 1) * step) +
                texture(source, tc + float(2 * k + 1) * step));
  }
  color = sum;
}
)";

const char* kCompositeFragment = R"(#version 330 core
uniform sampler2D source;
uniform sampler2D level;
in vec2 tc;
out vec4 color;
void main() {
  vec4 s = texture(source, tc);
  color = vec4(s.rgb + texture(level, tc).rgb * 2.0, s.a);
}
)";

const char* kTileFragment = R"(#version 330 core
uniform sampler2D source;
uniform vec4 tint;
in vec2 tc;
out vec4 color;
void main() { color = texture(source, tc) * tint; }
)";

void BM_AnchorFrame(benchmark::State& state) {
    bench::PlainGL gl(1280, 720);
    if (!gl.context) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const GLuint bright = bench::LinkProgram(kQuadVertex, kBrightFragment);
    const GLuint blur = bench::LinkProgram(kQuadVertex, kBlurFragment);
    const GLuint composite = bench::LinkProgram(kQuadVertex, kCompositeFragment);
    const GLuint tile = bench::LinkProgram(kQuadVertex, kTileFragment);
    glUseProgram(composite);
    glUniform1i(glGetUniformLocation(composite, "level"), 1);
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    {
        bench::PlainTarget dark(64, 64), level(64, 64), blurred(64, 64), canvas(64, 64);
        bench::PlainTarget screen(1280, 720);
        auto pass = [&](GLuint program, const bench::PlainTarget& into, GLuint from) {
            into.Bind();
            glUseProgram(program);
            glUniform4f(glGetUniformLocation(program, "place"), -1, -1, 2, 2);
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, from);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        };
        const float tiles[3][7] = {{100, 80, 4, 2, 1.0f, 0.25f, 0.25f},
                                   {600, 300, -3, 3, 0.25f, 1.0f, 0.25f},
                                   {900, 500, 2, -1, 0.25f, 0.25f, 1.0f}};
        int frame = 0;
        for (auto _ : state) {
            ++frame;
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            pass(bright, level, dark.texture);
            glDisable(GL_BLEND);
            glUseProgram(blur);
            glUniform2f(glGetUniformLocation(blur, "step"), 1.0f / 64, 0);
            pass(blur, blurred, level.texture);
            glUniform2f(glGetUniformLocation(blur, "step"), 0, 1.0f / 64);
            pass(blur, level, blurred.texture);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, level.texture);
            pass(composite, canvas, dark.texture);
            screen.Bind();
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glUseProgram(tile);
            glBindTexture(GL_TEXTURE_2D, canvas.texture);
            for (const auto& t : tiles) {
                const float x = std::fmod(t[0] + t[2] * float(frame), 1280 - 96.0f);
                const float y = std::fmod(t[1] + t[3] * float(frame), 720 - 96.0f);
                glUniform4f(glGetUniformLocation(tile, "place"), x / 640 - 1, 1 - y / 360,
                            96.0f / 640, -96.0f / 360);
                glUniform4f(glGetUniformLocation(tile, "tint"), t[4], t[5], t[6], 1);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
            glBindFramebuffer(GL_READ_FRAMEBUFFER, screen.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, 1280, 720, 0, 720, 1280, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            SDL_GL_SwapWindow(gl.window);
        }
    }
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    for (GLuint p : {bright, blur, composite, tile})
        glDeleteProgram(p);
}
BENCHMARK(BM_AnchorFrame)->Unit(benchmark::kMicrosecond);

} // namespace

// The shell goes down in order before the process ends, as after the message loop.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Shutdown();
    GetAppState().window.reset();
    port::os::Shutdown();
    return 0;
}
