#pragma once
// Draws single characters of a text layout into 32-bit words for the glyph atlases: an optional
// outline around each glyph and an antialiased fringe outside it. Glyphs are first drawn into a
// surface of the output's size, the way a window-system text call would, then converted.
#include "mise/layout/StringLayoutProperty.h"
#include "port/font/GlyphFont.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {

class FontGDI {
public:
    FontGDI() = default;
    virtual ~FontGDI();
    FontGDI(const FontGDI&) = delete;
    FontGDI& operator=(const FontGDI&) = delete;

    // The look to draw in; opacity and blend mode play no part in the pixels.
    void SetFormat(const StringLayoutProperty& format);
    void SetTarget(std::uint32_t* pixels, int width, int height, int stride);
    // Opens the fonts of a new look, puts the pen at (0, 0) and sizes the surface to the output.
    void Prepare();
    // Size of the character's glyph box, outline included; false when no font can be had.
    bool Measure(std::string_view character, int* width, int* height);
    // Draws each character at the pen; the widest pen position and the lowest glyph bottom.
    void DrawText(std::string_view text, int* width, int* height);
    void DrawGlyph(std::string_view character, int* widthAcc, int* heightAcc);
    void ReleaseSurface();
    // The family (UTF-8) that draws in place of the face the look names, when the system has no
    // such face; nothing when it has, or before a font is open.
    std::optional<std::string> FaceInPlace() const;

    int PenX() const { return m_penX; }
    int PenY() const { return m_penY; }
    void SetPen(int x, int y) { m_penX = x; m_penY = y; }

    // Turns a drawn surface's top-left w x h pixels into output words at out. Pixels that still
    // hold background are transparent, or, for an outline drawn smooth, a fringe whose alpha
    // grows with the drawn pixels around it. Red lands in the low byte although the atlases are
    // A8R8G8B8: the text colours stored in documents were chosen against what that shows.
    static void Convert(const std::uint32_t* surface, int surfaceWidth, int w, int h,
                        std::uint32_t background, const StringLayoutProperty& format,
                        std::uint32_t* out, int outStride);

private:
    // Makes the surface of the size Prepare chose, when it is not made yet; false without one.
    bool HaveSurface();
    bool Extent(char32_t code, int* cx, int* cy);
    // Draws one character's coverage in colour at (x, y) of the surface; drawn pixels get a zero
    // top byte, as window-system text leaves them.
    void Paint(port::font::GlyphFont& font, char32_t code, int x, int y, std::uint32_t rgb,
               int boxWidth, int boxHeight);

    StringLayoutProperty m_format;
    StringLayoutProperty m_prepared;
    bool m_hasPrepared = false;
    std::unique_ptr<port::font::GlyphFont> m_main;
    std::unique_ptr<port::font::GlyphFont> m_sharp;
    // Made at the first character drawn and never cleared whole: a glyph's box is cleared
    // before it is drawn, and nothing outside it is read. Text that is only measured needs none.
    std::unique_ptr<std::uint32_t[]> m_surface;
    std::unique_ptr<std::uint8_t[]> m_coverage;
    int m_surfaceWidth = -1, m_surfaceHeight = -1;
    std::uint32_t* m_out = nullptr;
    int m_outWidth = 512, m_outHeight = 512, m_outStride = 512;
    int m_penX = 0, m_penY = 0;
};

} // namespace Mise
