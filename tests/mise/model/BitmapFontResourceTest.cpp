// Bitmap fonts: the stored glyph table, records of other lengths, lookups and clones.
#include "mise/resource/BitmapFontResource.h"
#include "tests/mise/model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Mise::BitmapFontResource;
using TestSupport::MemoryFileIO;

// The shared pointer is taken before ReleaseSelf, so the font still has an owner when it gives up
// its hold on itself.
Mise::ResourcePtr MakeFont() {
    auto* font = new BitmapFontResource();
    Mise::ResourcePtr held = font->Self();
    font->ReleaseSelf();
    return held;
}

// The cast is unchecked: pass only pointers that hold a font, such as those from MakeFont or a
// font's Clone.
BitmapFontResource& Font(const Mise::ResourcePtr& r) { return static_cast<BitmapFontResource&>(*r); }

// The number fields follow from x, so a test can tell glyphs and fields apart: x = 3 gives y = -3,
// width 13 and height 23.
BitmapFontResource::Glyph MakeGlyph(int x, const char* character) {
    BitmapFontResource::Glyph g;
    g.x = x;
    g.y = -x;
    g.width = 10 + x;
    g.height = 20 + x;
    // At most 12 bytes are copied and no terminator is added. A character of exactly 12 bytes
    // therefore fills the field to its end.
    std::memcpy(g.character, character, std::min<std::size_t>(std::strlen(character), 12));
    return g;
}

// Replaces the stored record size and the records behind it with records of recordSize bytes
// (the first 28 of each as saved, the rest filled with 0xEE).
std::vector<std::uint8_t> WithRecordSize(std::vector<std::uint8_t> bytes, std::size_t count,
                                         std::uint32_t recordSize) {
    // Relies on the glyph table being the last thing saved, with its 4-byte record size right in
    // front. For 3 glyphs the records start 84 bytes before the end.
    const std::size_t tableAt = bytes.size() - count * 28;
    std::vector<std::uint8_t> records(bytes.begin() + static_cast<std::ptrdiff_t>(tableAt), bytes.end());
    bytes.resize(tableAt - 4);
    // The size is stored low byte first, so 40 becomes 28 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(recordSize >> (8 * i)));
    for (std::size_t g = 0; g < count; ++g) {
        for (std::uint32_t i = 0; i < recordSize; ++i)
            bytes.push_back(i < 28 ? records[g * 28 + i] : 0xEE);
    }
    return bytes;
}

TEST(BitmapFontResource, SavesAndLoadsItsGlyphTableWhateverTheStoredRecordSize) {
    Mise::ResourcePtr source = MakeFont();
    BitmapFontResource& font = Font(source);
    font.resourceID = 7;
    font.stTextureName = "font/digits.png";
    font.default_font_width = 12;
    font.default_font_height = -3;
    // The three characters have one, two and twelve bytes, the last leaving no room for a
    // terminator.
    font.glyphs = {MakeGlyph(1, "1"), MakeGlyph(2, "\x8A\xBF"), MakeGlyph(3, "abcdefghijkl")};
    const std::vector<std::uint8_t> saved = ModelTest::Saved(font);

    struct Case {
        std::uint32_t recordSize;
        int lastHeight; // the height field of the last glyph as read
        bool characterCut;
    };
    // A record of 28 bytes is four 4-byte numbers and 12 character bytes. At 40 the 12 added bytes
    // must be skipped. At 12 only x, y and width are there, so the height reads as 0 and the
    // character is lost.
    const Case cases[] = {{28, 23, false}, {40, 23, false}, {12, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordSize);
        MemoryFileIO io(WithRecordSize(saved, 3, c.recordSize));
        Mise::ResourcePtr loaded = MakeFont();
        ASSERT_TRUE(Font(loaded).Load(&io, 1));
        const BitmapFontResource& back = Font(loaded);
        EXPECT_EQ(back.resourceID, 7);
        EXPECT_EQ(back.stTextureName, "font/digits.png");
        EXPECT_EQ(back.default_font_width, 12);
        EXPECT_EQ(back.default_font_height, -3);
        ASSERT_EQ(back.glyphs.size(), 3u);
        EXPECT_EQ(back.glyphs[2].x, 3);
        EXPECT_EQ(back.glyphs[2].y, -3);
        EXPECT_EQ(back.glyphs[2].height, c.lastHeight);
        EXPECT_EQ(back.FindGlyph("\x8A\xBF") == nullptr, c.characterCut);
        // Ending exactly at the end proves that the stored size, and not the size of a glyph in
        // memory, moves the reader from record to record.
        EXPECT_EQ(io.Position(), io.Bytes().size());
    }
}

TEST(BitmapFontResource, TableCutShortKeepsTheGlyphsBeforeTheCut) {
    Mise::ResourcePtr source = MakeFont();
    Font(source).glyphs = {MakeGlyph(1, "a"), MakeGlyph(2, "b")};
    std::vector<std::uint8_t> bytes = ModelTest::Saved(Font(source));
    // Two records take 56 bytes and 51 remain. The second keeps 23 of its 28 bytes, which is not
    // enough for it to be kept.
    bytes.resize(bytes.size() - 5);
    MemoryFileIO io(bytes);
    Mise::ResourcePtr loaded = MakeFont();
    // The old glyph must be gone even though the load fails, since the table read so far replaces
    // it.
    Font(loaded).glyphs = {MakeGlyph(9, "z")};
    EXPECT_FALSE(Font(loaded).Load(&io, 1));
    ASSERT_EQ(Font(loaded).glyphs.size(), 1u);
    EXPECT_EQ(Font(loaded).glyphs[0].x, 1);

    // A huge count of empty records holds nothing to match and costs nothing.
    std::vector<std::uint8_t> empty = WithRecordSize(ModelTest::Saved(Font(source)), 2, 0);
    // With no record bytes left, the file ends in the 4-byte count and the 4-byte record size.
    // This overwrites the count with 0x7F7F7F7F, over two thousand million, and leaves the size at
    // 0.
    for (std::size_t i = 0; i < 4; ++i) empty[empty.size() - 8 + i] = 0x7F;
    MemoryFileIO emptyIo(empty);
    EXPECT_TRUE(Font(loaded).Load(&emptyIo, 1));
    EXPECT_TRUE(Font(loaded).glyphs.empty());
    EXPECT_FALSE(Font(loaded).Load(&emptyIo, 2));
}

TEST(BitmapFontResource, LookupMatchesWholeCharactersInTableOrderAndClonesCopyTheTable) {
    Mise::ResourcePtr source = MakeFont();
    BitmapFontResource& font = Font(source);
    // "ab" stands before "a" so that a match by prefix would give the wrong glyph, and "a" is
    // there twice so that the first one, with x = 2, must win.
    font.glyphs = {MakeGlyph(1, "ab"), MakeGlyph(2, "a"), MakeGlyph(3, "a"), MakeGlyph(4, "abcdefghijkl")};
    struct Case {
        const char* character;
        int x; // 0: no glyph
    };
    const Case cases[] = {{"a", 2}, {"ab", 1}, {"b", 0}, {"abcdefghijkl", 4}, {"abc", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.character);
        const BitmapFontResource::Glyph* g = font.FindGlyph(c.character);
        EXPECT_EQ(g ? g->x : 0, c.x);
    }
    void* asImage = nullptr;
    EXPECT_TRUE(font.QueryInterface(typeid(Mise::ImageResource), &asImage));
    // The result passes through a void pointer, so it must already point at the ImageResource part
    // of the object.
    EXPECT_EQ(asImage, static_cast<Mise::ImageResource*>(&font));

    font.default_font_width = 5;
    Mise::ResourcePtr clone = source->Clone();
    ASSERT_TRUE(clone);
    // A clone holds itself as a new font does, so its own hold is dropped here as in MakeFont.
    clone->ReleaseSelf();
    // Emptying the source after cloning shows that the clone has glyphs of its own.
    font.glyphs.clear();
    EXPECT_EQ(Font(clone).glyphs.size(), 4u);
    EXPECT_EQ(Font(clone).default_font_width, 5);
}

} // namespace
