// Decoding speed of a 1280x720 32-bit picture, in bytes of decoded pixels a second.
#include "platform/image/Image.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/VLBMWriter.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr uint32_t kWidth = 1280;
constexpr uint32_t kHeight = 720;

// A picture with smooth gradients, hard edges and some grain, like game art.
std::vector<uint8_t> Picture() {
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    // The fixed seed, drawn from once per pixel in row order, gives both decoders the same picture
    // on every run.
    std::mt19937 random(1);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(size_t(y) * kWidth + x) * 4];
            // Blocks of 64 x 48 pixels form diagonal bands: the block at the origin gives 0 and is
            // outside, its right neighbour gives 1 and is inside.
            const bool inside = ((x / 64) + (y / 48)) % 3 != 0;
            // The sum can wrap in the last five columns: at x = 1279, 255 plus a grain of 3 is
            // 258, stored as 2.
            p[0] = uint8_t(x / 5 + (random() & 3));
            p[1] = uint8_t(y / 3);
            p[2] = inside ? uint8_t(200 - x / 8) : 0;
            p[3] = inside ? 255 : uint8_t(x & 0x7F);
        }
    }
    return rgba;
}

void DecodePNG(benchmark::State& state) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGBA;
    png.width = kWidth;
    png.height = kHeight;
    png.pixels = Picture();
    // Encoded once before the loop, so only decoding is timed.
    const std::vector<uint8_t> file = Tools::WritePNG(png);
    for (auto _ : state) {
        // A new image each pass keeps storage from being reused, so its set-up and release are
        // timed too.
        VL4::Image image;
        if (!image.DecodePNG(file.data(), file.size(), false)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(DecodePNG)->Unit(benchmark::kMillisecond);

void DecodeVLBM(benchmark::State& state) {
    const std::vector<uint8_t> file = Tools::WriteVLBM(32, kWidth, kHeight, kWidth, Picture());
    for (auto _ : state) {
        VL4::Image image;
        if (!image.DecodeVLBM(file.data(), file.size())) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    // Counting 3,686,400 pixel bytes per pass, not the file's size, keeps this rate comparable
    // with the PNG one.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(DecodeVLBM)->Unit(benchmark::kMillisecond);

} // namespace
