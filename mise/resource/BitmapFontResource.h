#pragma once
// An image whose texture holds pictures of characters, with a table of where each one is. Text
// layouts that list the font draw the characters found in its table from its texture. Scripts see
// it as an image resource.
#include "mise/resource/ImageResource.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace Mise {

class BitmapFontResource final : public ImageResource {
public:
    // 28 bytes in the file and in memory.
    struct Glyph {
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        // The character's bytes and a zero byte; a 12-byte character has no terminator.
        char character[12] = {};
    };
    static constexpr std::uint32_t kGlyphRecordSize = 28;

    BitmapFontResource();
    ~BitmapFontResource() override;

    static Binder<BitmapFontResource>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    // The image's record, then the font's own record and its glyph table.
    bool Save(IFileIO* io) override;
    // Longer stored glyph records are cut to 28 bytes, shorter ones filled with zeros. A table
    // cut short fails, keeping the glyphs read before the cut.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    ResourcePtr Clone() override;

    // The first glyph in table order that draws this character, or null.
    const Glyph* FindGlyph(std::string_view character) const;

    std::int32_t default_font_width = 0;
    std::int32_t default_font_height = 0;
    std::vector<Glyph> glyphs;

private:
    static void RegisterValues(TMemBinder<BitmapFontResource>& t);
};

} // namespace Mise
