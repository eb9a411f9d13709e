// CPU time of one frame of the demo's fight, packed as the build packs it (the scripts, the
// animation files and documents the build writes): the update (the demo's update function, the
// match played from a long replay of scripted moves, the frame tasks, the documents) and the
// render submission (the render script, its slots, sprites and actors, the health bars and
// texts, present), on a hidden OpenGL window (the offscreen video driver when no display is
// set); beside it, its anchor: the same passes drawn by plain OpenGL (the glow's bright pass,
// two blur passes and composite into the 64 x 64 canvas, three tiles of it on the cleared
// 1280 x 720 screen, the stage's tile map as one list of 46 alpha-tested chips, the fighters,
// the four bars and the texts' characters as textured quads, presented).
#include "app/AppState.h"
#include "app/GameLoop.h"
#include "bench/DemoPackage.h"
#include "bench/PlainGL.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

void BM_DemoFrame(benchmark::State& state) {
    if (!DemoPackage::Start()) {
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

// The stage's chips: positions already in clip units, texture coordinates in the chip picture;
// texels whose alpha is 0 are dropped, as the tile map's alpha test drops them.
const char* kMapVertex = R"(#version 330 core
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
out vec2 tc;
void main() {
  tc = uv;
  gl_Position = vec4(pos, 0.5, 1.0);
}
)";

const char* kMapFragment = R"(#version 330 core
uniform sampler2D source;
in vec2 tc;
out vec4 color;
void main() {
  vec4 c = texture(source, tc);
  if (c.a <= 0.0) discard;
  color = c;
}
)";

// The stage as the demo's data lays it out (chip 1 along the ground at y 620, chip 2 below it,
// two pillars of three chip-3 blocks): x, y, u of each 64 x 64 chip of the 192 x 64 picture,
// as two triangles of (clip x, clip y, u, v) corners.
std::vector<float> StageChips() {
    std::vector<std::array<float, 3>> chips;
    for (int i = 0; i < 20; ++i) {
        chips.push_back({64.0f * float(i), 620, 0});
        chips.push_back({64.0f * float(i), 684, 64});
    }
    for (float x : {128.f, 1088.f})
        for (int i = 0; i < 3; ++i)
            chips.push_back({x, 428 + 64.0f * float(i), 128});
    std::vector<float> corners;
    for (const auto& c : chips) {
        const float x0 = c[0] / 640 - 1, x1 = (c[0] + 64) / 640 - 1;
        const float y0 = 1 - c[1] / 360, y1 = 1 - (c[1] + 64) / 360;
        const float u0 = c[2] / 192, u1 = (c[2] + 64) / 192;
        const float quad[6][4] = {{x0, y0, u0, 0}, {x1, y0, u1, 0}, {x0, y1, u0, 1},
                                  {x1, y0, u1, 0}, {x1, y1, u1, 1}, {x0, y1, u0, 1}};
        for (const auto& q : quad)
            corners.insert(corners.end(), q, q + 4);
    }
    return corners;
}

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
    const GLuint map = bench::LinkProgram(kMapVertex, kMapFragment);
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
    GLuint mapVao = 0, mapVbo = 0, mapPicture = 0;
    const std::vector<float> chips = StageChips();
    glGenVertexArrays(1, &mapVao);
    glBindVertexArray(mapVao);
    glGenBuffers(1, &mapVbo);
    glBindBuffer(GL_ARRAY_BUFFER, mapVbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(chips.size() * sizeof(float)), chips.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void*>(8));
    glBindVertexArray(vao);
    {
        // The chip picture: three 64 x 64 opaque chips side by side.
        std::vector<std::uint32_t> chipTexels(192 * 64);
        for (std::size_t i = 0; i < chipTexels.size(); ++i)
            chipTexels[i] = i % 192 < 64 ? 0xFF3FA34Du : i % 192 < 128 ? 0xFF6B4423u : 0xFF707890u;
        glGenTextures(1, &mapPicture);
        glBindTexture(GL_TEXTURE_2D, mapPicture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 192, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     chipTexels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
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
        // x, y, width, height, tint; a negative x switches to the blended glyphs.
        std::vector<std::array<float, 7>> overlay = {
            {456, 524, 48, 96, 0.94f, 0.5f, 0.12f},   {776, 524, 48, 96, 0.12f, 0.7f, 0.75f},
            {80, 40, 480, 24, 0.25f, 0.1f, 0.1f},     {720, 40, 480, 24, 0.25f, 0.1f, 0.1f},
            {80, 40, 480, 24, 0.94f, 0.82f, 0.19f},   {720, 40, 480, 24, 0.94f, 0.82f, 0.19f},
            {-1, 0, 0, 0, 0, 0, 0}};
        for (float x : {80.f, 96.f, 112.f, 128.f, 1140.f, 1156.f, 1172.f, 1188.f})
            overlay.push_back({x, 70, 16, 24, 1, 1, 1});
        for (float x : {612.f, 636.f})
            overlay.push_back({x, 28, 24, 48, 1, 1, 1});
        // A 64 x 64 glyph picture: half its texels lit.
        std::vector<std::uint32_t> texels(64 * 64);
        for (std::size_t i = 0; i < texels.size(); ++i)
            texels[i] = (i / 64 + i % 64) % 2 ? 0xFFFFFFFFu : 0x00FFFFFFu;
        GLuint glyphs = 0;
        glGenTextures(1, &glyphs);
        glBindTexture(GL_TEXTURE_2D, glyphs);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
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
            glUseProgram(map);
            glBindVertexArray(mapVao);
            glBindTexture(GL_TEXTURE_2D, mapPicture);
            glDrawArrays(GL_TRIANGLES, 0, GLsizei(chips.size() / 4));
            glBindVertexArray(vao);
            glUseProgram(tile);
            glBindTexture(GL_TEXTURE_2D, canvas.texture);
            // The fighters and the bars as solid quads, then the texts' ten characters blended
            // from a glyph picture.
            for (const auto& q : overlay) {
                if (q[0] < 0) {
                    glEnable(GL_BLEND);
                    glBindTexture(GL_TEXTURE_2D, glyphs);
                    continue;
                }
                glUniform4f(glGetUniformLocation(tile, "place"), q[0] / 640 - 1, 1 - q[1] / 360,
                            q[2] / 640, -q[3] / 360);
                glUniform4f(glGetUniformLocation(tile, "tint"), q[4], q[5], q[6], 1);
                glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
            }
            glDisable(GL_BLEND);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, screen.fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glBlitFramebuffer(0, 0, 1280, 720, 0, 720, 1280, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            SDL_GL_SwapWindow(gl.window);
        }
        glDeleteTextures(1, &glyphs);
    }
    glDeleteTextures(1, &mapPicture);
    glDeleteBuffers(1, &mapVbo);
    glDeleteVertexArrays(1, &mapVao);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    for (GLuint p : {bright, blur, composite, tile, map})
        glDeleteProgram(p);
}
BENCHMARK(BM_AnchorFrame)->Unit(benchmark::kMicrosecond);

} // namespace
