#pragma once
// One font at one size, found through fontconfig and drawn with FreeType, measured the way the
// document text expects: the height asked for is the whole cell (ascent plus descent), and a
// character's extent is its advance by that cell height. Fonts of one face file at one cell
// height share one opened face, whatever their weight or smoothing: every text layout opens its
// fonts, and opening a face costs far more than drawing a few characters with it. A shared face
// is used by one caller at a time, so fonts of one face may be used on several threads.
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

    // True when both fonts draw with the same opened face.
    bool SharesFaceWith(const GlyphFont& other) const;

    // The family of the face that draws (UTF-8), as the system names it.
    const std::string& Family() const { return m_family; }
    // False when the system has no face of the family asked for, and another face draws in its
    // place. A face the data names that this system lacks by design (see Open) counts as there.
    bool IsFamilyAskedFor() const { return m_isFamilyAskedFor; }

    // Adds a font file for this process's lookups.
    static bool AddFontFile(const std::string& path);
    // Adds a font held in memory (read from a package, say) for this process's lookups: the
    // bytes become an anonymous file that stays open, and reachable by path, until the process
    // ends. False when they hold no font.
    static bool AddFontData(const void* data, std::size_t size);

    // An opened face at one cell height, shared by the fonts drawn with it; its parts are the
    // implementation's own.
    struct Face;

private:
    GlyphFont(std::shared_ptr<Face> face, bool antialias, bool bold);
    // The face of that file at that cell height: the one already open, or a new one; null when
    // it cannot be opened at that height.
    static std::shared_ptr<Face> OpenFace(const std::string& file, int index, int cellHeight);
    // With the face's lock held.
    bool Load(char32_t code);
    std::shared_ptr<Face> m_face;
    bool m_antialias;
    bool m_bold;
    std::string m_family;
    bool m_isFamilyAskedFor = true;
};

} // namespace port::font
