/*
 * Turns characters into output words in two stages. DrawGlyph clears a box of the private surface,
 * has Paint blend the outline and then the white glyph body into it, and lets Convert recolour
 * that box into the caller's pixels at the pen. SetFormat and SetTarget only store settings;
 * Prepare has to follow them, since it opens the fonts and sizes the surface. Measure and DrawText
 * call Prepare themselves, whereas a direct DrawGlyph relies on an earlier call and continues from
 * the current pen.
 */
#include "mise/layout/FontGDI.h"

#include "mise/layout/TextBuild.h"
#include "port/os/CodePage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Mise {

namespace {

// The code point of one CP932 character; nothing for bytes that are no character.
std::optional<char32_t> CodeOf(std::string_view character) {
    std::u16string wide;
    // Two characters passed together convert to two units and are refused as well.
    if (character.empty() ||
        !port::os::Cp932ToUtf16(character, &wide, port::os::BadText::Fail) || wide.size() != 1) {
        return std::nullopt;
    }
    return static_cast<char32_t>(wide[0]);
}

int EdgeWidth(const StringLayoutProperty& f) {
    // Written as a negated test so that NaN also means no outline. A level of 1.2 gives 2 pixels,
    // and 100 is held to 64.
    if (!f.addEdge || !(f.edgeLevel > 0.0f)) {
        return 0;
    }
    return static_cast<int>(std::min(std::ceil(f.edgeLevel), 64.0f));
}

// Word(255, 16, 32, 48) gives 0xFF302010.
std::uint32_t Word(int a, int r, int g, int b) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(r);
}

bool SameFont(const StringLayoutProperty& a, const StringLayoutProperty& b) {
    return a.fontHeight == b.fontHeight && a.fontWeight == b.fontWeight &&
           a.faceName == b.faceName;
}

} // namespace

FontGDI::~FontGDI() { ReleaseSurface(); }

void FontGDI::SetFormat(const StringLayoutProperty& format) {
    m_format = format;
    m_format.alpha = 0.0f;
    m_format.blend = 0;
}

// Keeps the caller's pointer, so the buffer has to outlive the drawing. The stride counts 32-bit
// words, not bytes.
void FontGDI::SetTarget(std::uint32_t* pixels, int width, int height, int stride) {
    m_out = pixels;
    m_outWidth = width;
    m_outHeight = height;
    m_outStride = stride;
}

void FontGDI::Prepare() {
    // Only the face, height and weight choose the fonts: colours and outlines of a new look
    // draw with the fonts already open.
    if (m_hasPrepared && !SameFont(m_format, m_prepared)) {
        m_main.reset();
        m_sharp.reset();
    }
    // A font that is still null is tried again at the next Prepare, and the second one is added
    // once a look first needs it.
    if (!m_main || (!m_sharp && (m_format.addEdge || m_format.sharpEdge))) {
        std::string face;
        const auto& faceName = m_format.faceName;
        // The name may fill its array with no terminating zero, so the search is bounded by the
        // array size.
        const std::string_view name(faceName.data(), strnlen(faceName.data(), faceName.size()));
        port::os::Cp932ToUtf8(name, &face, port::os::BadText::Mark);
        if (!m_main) {
            m_main = port::font::GlyphFont::Open(face, m_format.fontHeight, m_format.fontWeight, true);
        }
        // Only outlines and sharp text draw with the second font; opening a face is costly.
        if (!m_sharp && (m_format.addEdge || m_format.sharpEdge)) {
            m_sharp = port::font::GlyphFont::Open(face, m_format.fontHeight, m_format.fontWeight, false);
        }
    }
    m_prepared = m_format;
    m_hasPrepared = true;
    // Measure also comes through here, so measuring between two DrawGlyph calls sends the pen back
    // to the origin.
    m_penX = m_penY = 0;
    // Memory is only allocated later, by HaveSurface. An empty output leaves the sizes at -1,
    // which makes HaveSurface refuse and DrawGlyph draw nothing.
    if (m_outWidth != m_surfaceWidth || m_outHeight != m_surfaceHeight) {
        ReleaseSurface();
        if (m_outWidth > 0 && m_outHeight > 0) {
            m_surfaceWidth = m_outWidth;
            m_surfaceHeight = m_outHeight;
        }
    }
}

std::optional<std::string> FontGDI::FaceInPlace() const {
    if (!m_main || m_main->IsFamilyAskedFor()) return std::nullopt;
    return m_main->Family();
}

bool FontGDI::HaveSurface() {
    if (m_surface) {
        return true;
    }
    if (m_surfaceWidth <= 0 || m_surfaceHeight <= 0) {
        return false;
    }
    const auto n = static_cast<std::size_t>(m_surfaceWidth) * static_cast<std::size_t>(m_surfaceHeight);
    m_surface.reset(new std::uint32_t[n]);
    m_coverage.reset(new std::uint8_t[n]);
    return true;
}

bool FontGDI::Extent(char32_t code, int* cx, int* cy) {
    return m_main && m_main->Measure(code, cx, cy);
}

bool FontGDI::Measure(std::string_view character, int* width, int* height) {
    Prepare();
    const std::optional<char32_t> code = CodeOf(character);
    int cx = 0, cy = 0;
    if (!code || !Extent(*code, &cx, &cy)) {
        return false;
    }
    // The outline adds its width on both sides: a 20 x 24 glyph with a 2 pixel outline measures 24
    // x 28.
    const int d = EdgeWidth(m_format);
    *width = cx + 2 * d;
    *height = cy + 2 * d;
    return true;
}

void FontGDI::DrawText(std::string_view text, int* width, int* height) {
    Prepare();
    *width = *height = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The loop ends only because each character takes at least one byte.
        const auto n = static_cast<std::size_t>(TextBuild::CharacterBytes(text.substr(i)));
        DrawGlyph(text.substr(i, n), width, height);
        i += n;
    }
}

void FontGDI::Paint(port::font::GlyphFont& font, char32_t code, int x, int y, std::uint32_t rgb,
                    int boxWidth, int boxHeight) {
    // The coverage mask is shared by all passes, so the previous stamp has to be wiped before the
    // font draws the next.
    for (int row = 0; row < boxHeight; ++row) {
        std::fill_n(m_coverage.get() + static_cast<std::ptrdiff_t>(row) * m_surfaceWidth, boxWidth,
                    std::uint8_t{0});
    }
    font.Draw(code, x, y, m_coverage.get(), boxWidth, boxHeight, m_surfaceWidth);
    for (int row = 0; row < boxHeight; ++row) {
        const std::size_t first = static_cast<std::size_t>(row) * static_cast<std::size_t>(m_surfaceWidth);
        for (std::size_t i = first; i < first + static_cast<std::size_t>(boxWidth); ++i) {
            const unsigned a = m_coverage[i];
            // Untouched pixels keep their whole word, top byte included; Convert depends on this
            // to recognise background.
            if (a == 0) {
                continue;
            }
            const std::uint32_t old = m_surface[i];
            std::uint32_t mixed = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const unsigned o = (old >> shift) & 0xFF;
                const unsigned c = (rgb >> shift) & 0xFF;
                // Weighted mean per channel: old 255, new 0 and coverage 128 give 127.
                mixed |= ((o * (255 - a) + c * a) / 255) << shift;
            }
            m_surface[i] = mixed;
        }
    }
}

void FontGDI::DrawGlyph(std::string_view character, int* widthAcc, int* heightAcc) {
    if (!m_out || !HaveSurface()) {
        return;
    }
    const std::optional<char32_t> code = CodeOf(character);
    int cx = 0, cy = 0;
    if (!code || !Extent(*code, &cx, &cy)) {
        return;
    }
    // Drawn pixels have a zero top byte, so even pure white, 0x00FFFFFF, differs from the outlined
    // background 0xFFFFFFFF. Without an outline the background is 0, and white text at the
    // faintest coverage still leaves 0x00010101.
    const std::uint32_t background = m_format.addEdge ? 0xFFFFFFFFu : 0u;
    const int e = EdgeWidth(m_format);
    // Only the glyph's box is ever read back, so only it is cleared and drawn.
    const int boxWidth = std::min(cx + 2 * e, m_surfaceWidth);
    const int boxHeight = std::min(cy + 2 * e, m_surfaceHeight);
    if (boxWidth <= 0 || boxHeight <= 0) {
        return;
    }
    for (int row = 0; row < boxHeight; ++row) {
        std::fill_n(m_surface.get() + static_cast<std::ptrdiff_t>(row) * m_surfaceWidth, boxWidth,
                    background);
    }
    // Without the second font no outline is stamped and the advance stays at the bare glyph width.
    if (e > 0 && m_sharp) {
        const std::uint32_t edge = static_cast<std::uint32_t>(TextBuild::ColorByte(m_format.edgeR)) << 16 |
                                   static_cast<std::uint32_t>(TextBuild::ColorByte(m_format.edgeG)) << 8 |
                                   static_cast<std::uint32_t>(TextBuild::ColorByte(m_format.edgeB));
        // Up to level 1 the glyph is stamped one pixel to each of the four sides. Above that it is
        // stamped at each offset within a disc: for e = 2 that is 13 of the 25 offsets.
        if (m_format.edgeLevel <= 1.0f) {
            const int points[4][2] = {{e + 1, e}, {e, e + 1}, {e - 1, e}, {e, e - 1}};
            for (const auto& p : points) {
                Paint(*m_sharp, *code, p[0], p[1], edge, boxWidth, boxHeight);
            }
        } else {
            for (int dy = -e; dy <= e; ++dy) {
                for (int dx = -e; dx <= e; ++dx) {
                    if (std::sqrt(static_cast<float>(dx * dx + dy * dy)) <= static_cast<float>(e)) {
                        Paint(*m_sharp, *code, e + dx, e + dy, edge, boxWidth, boxHeight);
                    }
                }
            }
        }
        cx += 2 * e;
        cy += 2 * e;
    }
    // With an outline the antialiased font draws the body even when sharp text is asked for. If
    // the chosen font is null, nothing is painted but the pen still advances.
    port::font::GlyphFont* face = m_format.sharpEdge && e == 0 ? m_sharp.get() : m_main.get();
    if (face) {
        // The body goes on last, over the stamps, in white; Convert puts in the real text colour.
        Paint(*face, *code, e, e, 0xFFFFFF, boxWidth, boxHeight);
    }
    // The box is cut to the surface and to what is left of the output beyond the pen.
    const int w = std::min({cx, m_surfaceWidth, std::max(0, m_outWidth - m_penX)});
    // With a 512 wide output and the pen at 500, a 20 wide glyph is cut to 12 columns.
    const int h = std::min({cy, m_surfaceHeight, std::max(0, m_outHeight - m_penY)});
    if (m_penX >= 0 && m_penY >= 0 && w > 0 && h > 0) {
        Convert(m_surface.get(), m_surfaceWidth, w, h, background, m_format,
                m_out + static_cast<std::ptrdiff_t>(m_penY) * m_outStride + m_penX, m_outStride);
    }
    // Advances by the full width even when the glyph was cut, so the reported width can exceed the
    // output. The pen's y never changes here.
    m_penX += cx;
    *widthAcc = std::max(*widthAcc, m_penX);
    *heightAcc = std::max(*heightAcc, cy + m_penY);
}

void FontGDI::Convert(const std::uint32_t* surface, int surfaceWidth, int w, int h,
                      std::uint32_t background, const StringLayoutProperty& f, std::uint32_t* out,
                      int outStride) {
    const int tr = TextBuild::ColorByte(f.colorR), tg = TextBuild::ColorByte(f.colorG),
              tb = TextBuild::ColorByte(f.colorB);
    const int er = TextBuild::ColorByte(f.edgeR), eg = TextBuild::ColorByte(f.edgeG),
              eb = TextBuild::ColorByte(f.edgeB);
    auto at = [&](int c, int r) { return surface[static_cast<std::ptrdiff_t>(r) * surfaceWidth + c]; };
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const std::uint32_t p = at(col, row);
            std::uint32_t word = 0;
            // Compares the whole word, so the background passed in has to be the value the box was
            // cleared with.
            if (p == background) {
                if (f.addEdge && !f.sharpEdge) {
                    int t = 0, k = 0;
                    for (int r = row - 1; r <= row + 1; ++r) {
                        for (int c = col - 1; c <= col + 1; ++c) {
                            // A neighbour skipped here counts in neither t nor k.
                            if ((row == 0 && (c == 0 || c == col + 1)) || (c == 0 && r == 0)) {
                                continue;
                            }
                            ++t;
                            // Neighbours on the box's outermost rim or beyond count in t but never
                            // as drawn, which also keeps the reads inside the box.
                            if (c >= 1 && c <= w - 2 && r >= 1 && r <= h - 2 && at(c, r) != background) {
                                ++k;
                            }
                        }
                    }
                    int alpha = t > 0 ? std::min(k * 255 / t, 255) : 0;
                    // Squaring weakens faint fringes and lets dense ones saturate: 3 of 9
                    // neighbours give 85 and then 36, while 8 of 9 give 226 and then 255.
                    alpha = std::min(alpha * alpha / 200, 255);
                    word = Word(alpha, er, eg, eb);
                }
            } else if (f.sharpEdge) {
                // Each touched pixel becomes fully opaque, whatever its coverage was.
                word = Word(255, tr, tg, tb);
            } else {
                const int l = static_cast<int>(((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3);
                if (f.addEdge) {
                    // The brightness l is the share of text colour: 255 gives pure text colour, 0
                    // pure outline colour.
                    word = Word(255, (tr * l + er * (255 - l)) / 255, (tg * l + eg * (255 - l)) / 255,
                                (tb * l + eb * (255 - l)) / 255);
                } else {
                    // With no outline the brightness becomes the alpha, so antialiased borders
                    // fade out while the colour stays constant.
                    word = Word(l, tr, tg, tb);
                }
            }
            out[static_cast<std::ptrdiff_t>(row) * outStride + col] = word;
        }
    }
}

void FontGDI::ReleaseSurface() {
    m_surface.reset();
    m_coverage.reset();
    // The -1 sizes make HaveSurface fail until Prepare has set the size again.
    m_surfaceWidth = m_surfaceHeight = -1;
}

} // namespace Mise
