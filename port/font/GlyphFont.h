#pragma once
// One font at one size, found through fontconfig and drawn with FreeType, measured the way the
// document text expects: the height asked for is the whole cell (ascent plus descent), and a
// character's extent is its advance by that cell height.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace port::font {

class GlyphFont {
public:
    // family is UTF-8. Faces the data names that this system lacks map to the Japanese Gothic
    // face; an unknown family falls back to fontconfig's best Japanese match. weight is 1..1000
    // (600 and above draw bold). Null when no face can be opened.
    static std::unique_ptr<GlyphFont> Open(const std::string& family, int cellHeight, int weight,
                                           bool antialias);
    ~GlyphFont();
    GlyphFont(const GlyphFont&) = delete;
    GlyphFont& operator=(const GlyphFont&) = delete;

    // Advance width and cell height of one character; false when the font is unusable.
    bool Measure(char32_t code, int* cx, int* cy);
    // Draws the character with its cell's top-left corner at (x, y) into an 8-bit coverage
    // canvas, keeping the larger coverage where glyphs overlap; pixels outside are cut.
    bool Draw(char32_t code, int x, int y, std::uint8_t* canvas, int width, int height,
              int stride);

    // Adds a font file for this process's lookups.
    static bool AddFontFile(const std::string& path);
    // Adds a font held in memory (read from a package, say) for this process's lookups: the
    // bytes become an anonymous file that stays open, and reachable by path, until the process
    // ends. False when they hold no font.
    static bool AddFontData(const void* data, std::size_t size);

private:
    struct Impl;
    explicit GlyphFont(std::unique_ptr<Impl> impl);
    bool Load(char32_t code);
    std::unique_ptr<Impl> m;
};

} // namespace port::font
