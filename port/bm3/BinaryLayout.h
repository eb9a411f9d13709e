#pragma once
// The layout of an effect binary (".bmb"), little-endian. The host reads the header fields and
// the name tables; everything from byte 128 on, and the bytes of the header it does not read,
// belong to the runtime. Our runtime marks its own binaries with kMagic in the first bytes.
//
//   0   4  magic "TPFX"          (runtime)
//   4   1  format version (1)    (runtime)
//   5   1  1 once the runtime has relocated the description (runtime)
//   9   1  flags, bit 0 = relocated
//   16  4  texture count          24  4  texture-name table, from the data area
//   32  4  model count            40  4  model-name table, from the data area
//   48  4  model-texture count    56  4  model-texture-name table, from the data area
//   64  4  child count            72  4  child-name table, from the data area
//   96  4  emitter table, from the data area
//   120 4  string area, from the file start
//   124 4  data area, from the file start
//   128    effect description: life, emitter count, emitter table (see EffectDescription)
//
// A name table holds one u32 per name: the offset of a zero-terminated UTF-16 name (without
// extension) from the start of the string area.
#include <cstddef>
#include <cstdint>

namespace port::bm3 {

namespace layout {
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kMagic = 0;
constexpr std::size_t kVersion = 4;
constexpr std::size_t kRuntimeState = 5;
constexpr std::uint8_t kStatePrepared = 0x01;
constexpr std::size_t kFlags = 9;
constexpr std::uint8_t kFlagRelocated = 0x01;
constexpr std::size_t kTextureCount = 16;
constexpr std::size_t kTextureTable = 24;
constexpr std::size_t kModelCount = 32;
constexpr std::size_t kModelTable = 40;
constexpr std::size_t kModelTextureCount = 48;
constexpr std::size_t kModelTextureTable = 56;
constexpr std::size_t kChildCount = 64;
constexpr std::size_t kChildTable = 72;
constexpr std::size_t kEmitterTable = 96;
constexpr std::size_t kStringArea = 120;
constexpr std::size_t kDataArea = 124;
constexpr std::size_t kDescription = 128;
} // namespace layout

constexpr char kMagic[4] = {'T', 'P', 'F', 'X'};
constexpr std::uint8_t kFormatVersion = 1;

// The description at byte 128.
struct DescriptionHeader {
    std::uint32_t life;         // frames the effect lives; 0 = until its emitters are done
    std::uint32_t emitterCount; // records in the emitter table
    // Before relocation, the emitter table's offset from the data area; after, from the file
    // start.
    std::uint32_t emitterTable;
    std::uint32_t reserved;
};
static_assert(sizeof(DescriptionHeader) == 16);

enum EmitterBlend : std::uint32_t { kBlendAlpha = 0, kBlendAdd = 1 };
enum EmitterFlags : std::uint32_t { kEmitterRepeat = 0x01 };
constexpr std::uint32_t kNoTexture = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxEmitters = 64;
constexpr std::uint32_t kMaxParticles = 4096;

// One emitter: `count` particles, born `interval` frames apart from frame `start` on, each
// living `life` frames; with kEmitterRepeat the births go round again forever. A particle's
// velocity is `velocity` plus `spread` scaled by a fixed pseudo-random number in [-1, 1] per
// axis (from `seed` and the particle), so every run of an effect is the same.
struct EmitterRecord {
    std::uint32_t texture; // index into the binary's texture table, or kNoTexture
    std::uint32_t blend;   // EmitterBlend
    std::uint32_t count;
    std::uint32_t start;
    std::uint32_t interval;
    std::uint32_t life;
    std::uint32_t flags;
    std::uint32_t seed;
    float origin[3];
    float velocity[3];
    float spread[3];
    float gravity[3];
    float sizeStart, sizeEnd;
    float colourStart[4]; // red, green, blue, alpha 0..1
    float colourEnd[4];
};
static_assert(sizeof(EmitterRecord) == 120);

} // namespace port::bm3
