#pragma once
// The look of a text layout's characters. The block is compared as a whole (glyph-cache keys use
// it), so every field has a fixed value from construction on and equality covers them all.
#include <array>
#include <cstdint>

namespace Mise {

// The face a text layout takes when nothing else names one (CP932 bytes).
inline constexpr const char* kDefaultFontFace =
    "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

struct StringLayoutProperty {
    // The first 31 bytes of the layout's face name, zero-terminated.
    std::array<char, 160> faceName = {};
    std::int32_t fontHeight = 16;
    std::int32_t fontWeight = 1;
    std::int32_t colorR = 255, colorG = 255, colorB = 255;
    // A negative component turns the vertical gradient off.
    std::int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;
    std::int32_t baseR = 0, baseG = 0, baseB = 0;
    std::int32_t charactorSpace = 0;
    std::int32_t lineSpace = 2;
    bool addEdge = false;
    float edgeLevel = 1.1f;
    std::int32_t alignment = 0;
    std::int32_t v_alignment = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    // Negative: lines never break on their own.
    std::int32_t wordBreakWidth = -1;
    bool priorDefaultFont = true;
    bool useShadow = false;
    float shadowOffsetX = 0.0f, shadowOffsetY = 0.0f;
    std::int32_t plotCharPerFrame = -1;
    // Milliseconds one update may spend placing characters; 0 or less: no limit.
    std::int32_t plotSliceTime = -1;
    std::int32_t edgeR = 32, edgeG = 32, edgeB = 32;
    bool sharpEdge = false;
    bool vertical = false;
    float alpha = 1.0f;
    std::int32_t blend = 1;

    bool operator==(const StringLayoutProperty&) const = default;
};

} // namespace Mise
