// The text layout on the headless device: glyph atlases and their packing, the glyph cache and
// its trimming, colours, alignment, print patterns, device loss, and a picture of outlined
// Japanese and Latin text.
#include "mise/layout/StringLayout.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/resource/BitmapFontResource.h"
#include "tests/support/MemoryFileIO.h"
#include "tests/mise/model/DocumentGraphics.h"
#include "tests/mise/player/PlayerFixtures.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace PlayerTest {
namespace StringLayoutTesting {

using namespace port::d3d9;
using Mise::StringLayout;
using ModelTest::DocumentGraphics;

// Luminance steps of the stored picture, darkest first.
constexpr char kShades[] = " .:-=+*#%@";

// Japanese and Latin text, white with a grey outline of radius 2, drawn at (2, 2) over black.
// Made by this layout on the headless device and checked by eye: the outline rings every glyph.
const char* const kOutlinedText[64] = {
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "     #   #                                                      ",
    "    ###.###                    #                                ",
    "   ##@###@%#                  ###                               ",
    "   ##@##@@##      ###        ##@##                              ",
    "   ##@#%@##      #####      .##@###                             ",
    "   ##@%@%#.     ##@@@%#     #%@@@@##                            ",
    "   ##@@@%#.    ##@%##@##    .##@###                             ",
    "   ##@@%@##    ##%@%###.     ##@##.                             ",
    "   ##@##@%#.   .##%@@%##     ##@##                              ",
    "   ##@##%@##   .#####@%##    ##@##.                             ",
    "   ##@###@%#.  ##@%##@%##    ##@###                             ",
    "   ##@###@@##   #%@@@%##     ##@@@##                            ",
    "    ###.####     ######       #####                             ",
    "     #   ##       ####         ###                              ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "     #    .#..#.              #                                 ",
    "    ###.##########          .###.              ##               ",
    "   ##%%###%@##@%###     ######@######         #%%#..#           ",
    "    ##@%@@@@@@@@@@##   #######@#######       ##%%#####          ",
    "    .##@##%@##@%###.  ##%@@@@@@@@@@@%##     ###@%###%##         ",
    "    #%###@@@@@@@@##   ##%%#########%%##    ###%@@@%#%@##        ",
    "   ##@@##@##%%##@##   ##%%@@@@@@@@%%%##   #%@@@@##@%#@@##       ",
    "    ##@%#@@@@@@@@##    ########%@@####     ###%%##@%##@%#.      ",
    "    .#######%%####.    .######@@%####.     .##@###@%##%@##      ",
    "    .####@@@@@@@@%#    #######@#######     .#%@###@%###%##      ",
    "    ##%@####%%#####.  ##@@@@@@@@@@@@@##    ##@%#+#@%#####       ",
    "    ##@%@@@@@@@@@@##   #######@#######    .#%@####@###.#        ",
    "   .#%@#####@@%####.    ######@######     ##@%#%#%@##.          ",
    "   ##@%###%@%#@@%##.      .:##@##.        ##@##@@@%##           ",
    "   ##@##%@@%###%@@##       #%#@##          #########            ",
    "    ####%####.#####       ##@@@##           #..####             ",
    "     #..###.   .##         #####                                ",
    "                            ###                                 ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
    "                                                                ",
};

// Fixture for the layout tests. One DocumentGraphics serves the whole suite, while each test gets
// its own layer and StringLayout. A test sets fields on Text(), queues markup with PushBack(), and
// then either calls Update() to inspect the placed characters or calls Frame() to compare pixels.
class StringLayoutTest : public ::testing::Test {
protected:
    // The device is made once per suite and not reset between tests, so whatever a test does to it
    // carries over. Frame() therefore clears the target itself.
    static void SetUpTestSuite() { shared = new DocumentGraphics(); }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    // Tests with a table of cases also call this directly to start each case with a fresh layer
    // and layout. It resets neither now nor the shared device, and a reference taken from Text()
    // before the call must not be used after it.
    void SetUp() override {
        ASSERT_TRUE(shared->Ok());
        layer = Mise::Layer::Create();
        // The layout reads its time through this callback, so a test ages the glyph cache by
        // adding to now instead of waiting. The callback refers to the fixture, and now is
        // declared before layout so that it is destroyed after it.
        layout = Mise::AdoptLayout(new StringLayout([this] { return now; }));
        ASSERT_EQ(layout->SetLayer(layer), 0);
    }
    // The cast is unchecked, so layout must hold a StringLayout. Tests that swap in a clone or a
    // second layout keep to this, and after layout.reset() the function must not be called.
    StringLayout& Text() { return static_cast<StringLayout&>(*layout); }

    // Draws whatever layout holds at the moment, on opaque black, and returns the pixels read
    // back. Update() runs before the draw, so queued text and changed fields are taken in first.
    // The checks are EXPECT rather than ASSERT because an ASSERT can't be used in a function that
    // returns a value.
    std::vector<std::uint32_t> Frame(float x, float y) {
        Mise::CMiseDX_VLCommon& back = shared->Backend();
        back.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        EXPECT_EQ(Text().Update(), 0);
        EXPECT_GE(back.BeginScene(), 0);
        EXPECT_EQ(Text().Draw(x, y), 0);
        back.EndScene();
        return shared->Host().ReadPixels();
    }

    // Turns a colour into an index into kShades. The weights add up to 100, so the luminance stays
    // within 0 to 255 and the result within 0 to 9: white gives 25500 / 100 = 255, then 2550 / 256
    // = 9. Alpha is ignored.
    static int Shade(std::uint32_t argb) {
        const int r = int(argb >> 16 & 0xFF), g = int(argb >> 8 & 0xFF), b = int(argb & 0xFF);
        return (r * 30 + g * 59 + b * 11) / 100 * 10 / 256;
    }
    // Writes the frame in the same quoted-row form as kOutlinedText, so a failure message can be
    // laid beside the stored table. It reads 64 * 64 pixels without a check, so the caller must
    // have checked the size.
    static std::string Art(const std::vector<std::uint32_t>& pixels) {
        std::string art;
        for (int y = 0; y < 64; ++y) {
            art += "    \"";
            for (int x = 0; x < 64; ++x) art += kShades[Shade(pixels[std::size_t(y * 64 + x)])];
            art += "\",\n";
        }
        return art;
    }

    // The test clock, in milliseconds. It only moves when a test adds to it.
    std::uint32_t now = 1000;
    Mise::LayerPtr layer;
    Mise::LayoutPtr layout;
    static inline DocumentGraphics* shared = nullptr;
};

TEST_F(StringLayoutTest, OutlinedJapaneseAndLatinMatchTheStoredPicture) {
    StringLayout& t = Text();
    t.addEdge = true;
    t.edgeLevel = 2.0f;
    t.edgeR = t.edgeG = t.edgeB = 128;
    t.baseR = t.baseG = t.baseB = 255; // the glyphs' own colours show
    // The doubled backslash puts the two characters \n into the text, so the line break is markup
    // for the layout to interpret and not a newline byte. The six bytes after it are three
    // double-byte characters.
    t.PushBack("Kst\\n\x8A\xBF\x8E\x9A\x82\xA9");
    const std::vector<std::uint32_t> pixels = Frame(2.0f, 2.0f);
    ASSERT_EQ(pixels.size(), 64u * 64u);
    // FreeType releases may move a fringe pixel or round a step differently: a few pixels may
    // differ by a step or two, none by more, and the whole may not drift.
    int far = 0, total = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // A table with fewer than 64 initialisers would end in null pointers, and a row of the
            // wrong length can't be indexed by x. Both count as blank rows, so a damaged table
            // shows up as differences and not as a read out of bounds.
            const char* row = kOutlinedText[y] ? kOutlinedText[y] : "";
            const char stored = std::strlen(row) == 64 ? row[x] : ' ';
            // The position in kShades is the step, so '@' gives 9 and '#' gives 7. Each stored
            // character must occur in kShades, since strchr returns null for one that doesn't.
            const int want = int(std::strchr(kShades, stored) - kShades);
            const int diff = std::abs(Shade(pixels[std::size_t(y * 64 + x)]) - want);
            total += diff;
            // A difference of one or two steps only adds to the total; a larger one is also
            // counted here.
            if (diff > 2) ++far;
        }
    // Two limits work together: at most 40 pixels may be more than two steps off, and the sum of
    // all differences may reach 1024, a quarter of a step per pixel on average. The second catches
    // a slight change spread over the whole picture, which the first would let through.
    EXPECT_LE(far, 40) << Art(pixels);
    EXPECT_LE(total, 64 * 64 / 4) << Art(pixels);
}

// The two cases at height 16 with weights 111 and 112 pin the exact place where the atlas grows
// from 256 to 512. The case at height 100 covers tall text.
TEST_F(StringLayoutTest, AtlasSizeFollowsHeightAndWeight) {
    struct Case {
        std::int32_t height, weight;
        int size;
    };
    for (const Case c : {Case{100, 400, 512}, Case{16, 1, 256}, Case{16, 112, 512}, Case{16, 111, 256}}) {
        // Packs both inputs into one number for the failure message: height 16 with weight 112
        // reads 160112.
        SCOPED_TRACE(c.height * 10000 + c.weight);
        // A new layout for each case, so that the single container counted below can't come from
        // the case before.
        SetUp();
        Text().fontHeight = c.height;
        Text().fontWeight = c.weight;
        Text().PushBack("A");
        ASSERT_EQ(Text().Update(), 0);
        ASSERT_EQ(Text().Containers().size(), 1u);
        EXPECT_EQ(Text().Containers()[0]->width, c.size);
        EXPECT_EQ(Text().Containers()[0]->height, c.size);
    }
}

// Where a placed character's glyph sits in its atlas, in texels.
struct StringLayoutCell {
    int x, y;
};
// Recovers the texel position from the first vertex's texture coordinates. They are floats, so the
// product is rounded and not cut off: 30.9999 must give 31. The width serves for both axes because
// atlases are square. A bitmap-font character has no container and is scaled by 1, so its result
// is not a texel position.
StringLayoutCell CellOf(const Mise::CharactorSprite& c) {
    const auto& v = c.sprite.Vertices()[0];
    const int size = c.container ? c.container->width : 1;
    return {int(std::lround(v.u * float(size))), int(std::lround(v.v * float(size)))};
}

TEST_F(StringLayoutTest, GlyphsFillRowsThenRowsThenANewAtlas) {
    StringLayout& t = Text();
    t.fontHeight = 60;
    std::string letters;
    for (char c = 'A'; c <= 'Z'; ++c) letters += c;
    for (char c = 'a'; c <= 'z'; ++c) letters += c;
    // The same 52 letters twice: the first half must be rasterised, the second must be found in
    // the cache. At this height one atlas can't take the first half, which the container count
    // below confirms.
    t.PushBack(letters + letters);
    ASSERT_EQ(t.Update(), 0);
    const auto& placed = t.Placed();
    ASSERT_EQ(placed.size(), 104u);
    ASSERT_GE(t.Containers().size(), 2u);
    // The packing expected so far: the top and height of the current row and the next free x in
    // it. The loop replays the placement from these and compares it with each glyph's real cell.
    // Only rows counts on across atlases.
    int rowTop = 0, rowHeight = 0, nextX = 0, rows = 0;
    const Mise::TextureContainer* atlas = placed[0]->container.get();
    for (std::size_t i = 0; i < 52; ++i) {
        const Mise::CharactorSprite& c = *placed[i];
        SCOPED_TRACE(i);
        const StringLayoutCell cell = CellOf(c);
        if (c.container.get() != atlas) {
            // Opened only when a row no longer fits below the others.
            EXPECT_GE(rowTop + rowHeight + c.height, 256);
            // With everything back at zero, the checks at the end of the loop demand that the
            // first glyph of a new atlas sits at (0, 0).
            atlas = c.container.get();
            rowTop = rowHeight = nextX = 0;
        } else if (cell.x != nextX) {
            // A row may end only when the glyph would reach the right edge. With nextX at 230, a
            // glyph 30 wide gives 260 and may wrap, while one 20 wide gives 250 and must stay.
            EXPECT_GE(nextX + c.width, 256) << "a glyph that fits stays in its row";
            rowTop += rowHeight;
            rowHeight = nextX = 0;
            ++rows;
        }
        EXPECT_EQ(cell.x, nextX);
        EXPECT_EQ(cell.y, rowTop);
        // Glyphs in a row are one texel apart. Rows have no such gap: the next one starts right
        // below the tallest glyph of this one, which is why rowHeight keeps the maximum.
        nextX = cell.x + c.width + 1;
        rowHeight = std::max(rowHeight, c.height);
    }
    EXPECT_GE(rows, 2);
    // The second alphabet comes from the cache: the same cells, no new glyphs.
    for (std::size_t i = 0; i < 52; ++i) {
        // Comparing the container as well as the cell matters, because equal coordinates in two
        // different atlases would otherwise pass as the same glyph.
        EXPECT_EQ(placed[i + 52]->container, placed[i]->container);
        EXPECT_EQ(CellOf(*placed[i + 52]).x, CellOf(*placed[i]).x);
        EXPECT_EQ(CellOf(*placed[i + 52]).y, CellOf(*placed[i]).y);
    }
    EXPECT_EQ(t.CacheSize(), 52u);
}

TEST_F(StringLayoutTest, SameCharacterAndLookIsRasterisedOnceAColourChangeAgain) {
    StringLayout& t = Text();
    // The escape sets a colour and places no character itself. The third A differs from the first
    // two only in colour, so it needs a second cache entry and a cell of its own, further right in
    // the same row.
    t.PushBack("AA\\c[1,2,3]A");
    ASSERT_EQ(t.Update(), 0);
    ASSERT_EQ(t.Placed().size(), 3u);
    EXPECT_EQ(t.CacheSize(), 2u);
    EXPECT_EQ(CellOf(*t.Placed()[1]).x, CellOf(*t.Placed()[0]).x);
    EXPECT_GT(CellOf(*t.Placed()[2]).x, CellOf(*t.Placed()[0]).x);
    // Three placed characters and two cache entries use the one atlas.
    EXPECT_EQ(t.Containers()[0]->useCount, 5);
    EXPECT_TRUE(t.PopFront(3));
    // Popping gives back the three uses of the placed characters, 5 - 3 = 2, while the two cache
    // entries keep theirs.
    EXPECT_EQ(t.Containers()[0]->useCount, 2);
}

TEST_F(StringLayoutTest, ColoursAlphaStopPointsAndAlignment) {
    StringLayout& t = Text();
    t.alpha = 0.5f;
    t.baseR = 10, t.baseG = 20, t.baseB = 30;
    // The escape between B and C is a stop point. Until NextStopPoint() is called, C shows like
    // the others, so the loop below expects the same colour for all three. The expected value is
    // alpha 0.5 * 255 cut down to 127, or 7F, followed by 10, 20, 30 as 0A, 14, 1E.
    t.PushBack("AB\\.C");
    ASSERT_EQ(t.Update(), 0);
    for (const auto& c : t.Placed())
        for (const auto& v : c->sprite.Vertices()) EXPECT_EQ(v.color, 0x7F0A141Eu);
    // A gradient once the second colour is set; the stop point hides what follows it.
    t.SetColorR(200), t.SetColorG(100), t.SetColorB(50);
    t.NextStopPoint();
    ASSERT_EQ(t.Update(), 0);
    const auto& v0 = t.Placed()[0]->sprite.Vertices();
    // Vertices 0 and 1 keep the base colour and vertices 2 and 3 take the second one: 200, 100, 50
    // is C8, 64, 32. Both ends carry the same alpha.
    EXPECT_EQ(v0[0].color, 0x7F0A141Eu);
    EXPECT_EQ(v0[1].color, 0x7F0A141Eu);
    EXPECT_EQ(v0[2].color, 0x7FC86432u);
    EXPECT_EQ(v0[3].color, 0x7FC86432u);
    // Only the alpha is checked, since a hidden character stays in the placed list and is drawn
    // fully transparent.
    EXPECT_EQ(t.Placed()[2]->sprite.Vertices()[0].color >> 24, 0u);
    // Centred text moves left by half its width.
    const float left = t.Placed()[0]->sprite.Vertices()[0].x;
    // Nothing else changes between the two updates, so the whole shift in x comes from the
    // alignment.
    t.alignment = 1;
    ASSERT_EQ(t.Update(), 0);
    EXPECT_FLOAT_EQ(t.Placed()[0]->sprite.Vertices()[0].x, left - float(t.TextAreaWidth() / 2));
}

// Pixels of the frame brighter than the background.
int StringLayoutLit(const std::vector<std::uint32_t>& pixels) {
    // The alpha byte is masked out, because the cleared background is opaque and would otherwise
    // count as lit.
    int lit = 0;
    for (const std::uint32_t p : pixels) lit += (p & 0xFFFFFF) != 0;
    return lit;
}

TEST_F(StringLayoutTest, PrintPatternsDrawEveryGlyphPerPattern) {
    StringLayout& t = Text();
    t.PushBack("Kst");
    // The default base colour is black: the plain draw leaves the black frame as it was.
    EXPECT_EQ(StringLayoutLit(Frame(0, 0)), 0);
    // Each pattern is an x and y offset followed by red, green, blue and alpha. They are drawn in
    // list order, here black shifted by (1, 1) and then white in place.
    t.SetPrintPatterns({{1.0f, 1.0f, 0, 0, 0, 255}, {0.0f, 0.0f, 255, 255, 255, 255}});
    const std::vector<std::uint32_t> patterned = Frame(0, 0);
    const int lit = StringLayoutLit(patterned);
    EXPECT_GT(lit, 20);
    // The white pass lies on top of the black one, whose shadow shows only below and right.
    t.SetPrintPatterns({{0.0f, 0.0f, 255, 255, 255, 255}});
    // White alone must light as many pixels as both passes together. If the black pass came last,
    // it would cover part of the white and the first count would be lower.
    EXPECT_EQ(StringLayoutLit(Frame(0, 0)), lit);
}

TEST_F(StringLayoutTest, TextComesBackAfterADeviceResetWithoutARebuild) {
    StringLayout& t = Text();
    t.baseR = t.baseG = t.baseB = 255;
    t.PushBack("Kst");
    const std::vector<std::uint32_t> before = Frame(0, 0);
    ASSERT_GT(StringLayoutLit(before), 20);
    // Newly laid out characters take new serials, so an unchanged next serial at the end shows
    // that the text came back without being laid out again.
    const std::int32_t serial = t.NextSerial();
    t.OnDeviceLost();
    // While the device is lost, Update() and Draw() must still return 0, which Frame() checks, and
    // simply leave the frame black.
    EXPECT_EQ(StringLayoutLit(Frame(0, 0)), 0);
    t.OnDeviceReset();
    EXPECT_EQ(Frame(0, 0), before);
    EXPECT_EQ(t.NextSerial(), serial);
}

TEST_F(StringLayoutTest, TrimDropsOldEntriesThenUnusedAtlases) {
    StringLayout& t = Text();
    t.PushBack("AB");
    ASSERT_EQ(t.Update(), 0);
    // This leaves the entries one millisecond short of the limit. The next step brings them to
    // exactly 150000, and at that age they are already dropped.
    now += 149999;
    t.TrimCache();
    EXPECT_EQ(t.CacheSize(), 2u);
    now += 1;
    t.TrimCache();
    EXPECT_EQ(t.CacheSize(), 0u);
    EXPECT_EQ(t.Containers().size(), 1u) << "placed characters still use it";
    // Clearing the text ends the last use of the atlas, and the Update() that follows removes it.
    // No further TrimCache() call is needed.
    EXPECT_TRUE(t.Clear());
    ASSERT_EQ(t.Update(), 0);
    EXPECT_TRUE(t.Containers().empty());
}

TEST_F(StringLayoutTest, BitmapFontGlyphsComeFromTheFirstFontThatHasThem) {
    ASSERT_TRUE(DocumentGraphics::WritePicture("digits.png", 32, 16, 0xFF00FF00));
    Mise::MiseData doc;
    auto* font = new Mise::BitmapFontResource();
    // The counted pointer is taken before ReleaseSelf(), so the font already has a holder by then.
    // The raw pointer is used on below while held lives.
    Mise::ResourcePtr held = font->Self();
    font->ReleaseSelf();
    font->resourceID = 7;
    font->stTextureName = "digits.png";
    font->glyphs.resize(2);
    // Each glyph gives its x, y, width and height in the picture, then its character. The second
    // starts at x 16, in the right half of the 32-wide picture.
    font->glyphs[0] = {0, 0, 12, 14, "1"};
    font->glyphs[1] = {16, 0, 10, 14, "2"};
    ASSERT_TRUE(font->LoadTexture(nullptr));
    auto* image = new Mise::ImageResource();
    Mise::ResourcePtr plain = image->Self();
    image->ReleaseSelf();
    image->resourceID = 5;
    doc.resources = {plain, held};
    // The layout finds its fonts through the layer's document. The owner is set to a local object,
    // so it is put back to null at the end of the test, before doc goes out of scope.
    layer->owner = &doc;

    StringLayout& t = Text();
    // A missing ID and a resource that is no font pass on to the next.
    t.bitmapFonts = {99, 5, 7};
    t.baseR = t.baseG = t.baseB = 255;
    // The font has no A, so that character falls back to an ordinary rasterised glyph between two
    // bitmap ones.
    t.PushBack("1A2");
    ASSERT_EQ(t.Update(), 0);
    ASSERT_EQ(t.Placed().size(), 3u);
    const Mise::CharactorSprite& one = *t.Placed()[0];
    EXPECT_TRUE(one.isBitmapFont);
    EXPECT_EQ(one.byteCount, 0);
    EXPECT_FALSE(one.container);
    EXPECT_EQ(one.width, 12);
    EXPECT_EQ(one.height, 14);
    // Bitmap characters have no bytes or atlas of their own: their sprites use the font's texture
    // directly.
    EXPECT_TRUE(one.sprite.Texture().SharesCellWith(font->texture));
    EXPECT_FALSE(t.Placed()[1]->isBitmapFont);
    EXPECT_EQ(t.Placed()[2]->width, 10);
    // The left edge of the second glyph: 16 / 32 = 0.5.
    EXPECT_FLOAT_EQ(t.Placed()[2]->sprite.Vertices()[0].u, 0.5f);
    // Under a black pattern the font's glyphs keep their own colour and are drawn once.
    t.SetPrintPatterns({{0.0f, 0.0f, 0, 0, 0, 255}});
    const std::vector<std::uint32_t> pixels = Frame(0, 0);
    int green = 0, other = 0;
    for (const std::uint32_t p : pixels) {
        if ((p & 0xFFFFFF) == 0x00FF00) ++green;
        else if (p & 0xFFFFFF) ++other;
    }
    // Both glyph rectangles are solid green: 168 + 140 = 308 pixels. Had the black pattern tinted
    // them, there would be no green at all. The A does take the pattern's colour, so it vanishes
    // against the black background and adds nothing to other.
    EXPECT_EQ(green, 12 * 14 + 10 * 14);
    EXPECT_EQ(other, 0);
    layer->owner = nullptr;
}

TEST_F(StringLayoutTest, StoredFormKeepsTheLookTextAndFonts) {
    StringLayout& t = Text();
    t.fontHeight = 24;
    t.colorR2 = 7;
    t.edgeLevel = 3.0f; // not stored
    t.vertical = true;
    t.ruby_size = 11;
    t.stFontFaceName = "Face";
    t.priorDefaultFont = false;
    // The text is saved while still queued, with no Update() before it, and must come back in the
    // queue.
    t.PushBack("queued");
    t.bitmapFonts = {3, 9};
    TestSupport::MemoryFileIO io;
    ASSERT_TRUE(t.Save(&io));
    // Saving also brings font_count into line with the font list.
    EXPECT_EQ(t.font_count, 2);

    StringLayout back([] { return 0u; });
    TestSupport::MemoryFileIO in(io.Bytes());
    ASSERT_TRUE(back.Load(&in, 1));
    EXPECT_EQ(back.fontHeight, 24);
    EXPECT_EQ(back.colorR2, 7);
    // The value 3 is lost on saving, so the loaded layout still has its default.
    EXPECT_FLOAT_EQ(back.edgeLevel, 1.1f);
    EXPECT_TRUE(back.vertical);
    EXPECT_EQ(back.ruby_size, 11);
    EXPECT_EQ(back.stFontFaceName, "Face");
    EXPECT_EQ(back.stBackQueue, "queued");
    EXPECT_EQ(back.bitmapFonts, (std::vector<std::uint32_t>{3, 9}));

    struct Case {
        const char* name;
        std::size_t cut; // bytes taken off the end
        int version;
    };
    for (const Case c : {Case{"an ID cut short", 2, 1}, Case{"another version", 0, 2}}) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the good bytes, so only its own damage can make
        // Load() fail.
        std::vector<std::uint8_t> bytes = io.Bytes();
        bytes.resize(bytes.size() - c.cut);
        TestSupport::MemoryFileIO damaged(bytes);
        StringLayout target([] { return 0u; });
        EXPECT_FALSE(target.Load(&damaged, c.version));
    }
}

TEST_F(StringLayoutTest, CloneShowsTheSameTextFromItsOwnAtlases) {
    StringLayout& t = Text();
    t.baseR = t.baseG = t.baseB = 255;
    t.PushBack("Kst");
    const std::vector<std::uint32_t> original = Frame(0, 0);
    Mise::LayoutPtr copy = t.Clone();
    ASSERT_TRUE(copy);
    auto& c = static_cast<StringLayout&>(*copy);
    // The text the original has already shown is in the clone's queue. The width and the cache
    // size are compared with no Update() from the test in between.
    EXPECT_EQ(c.stBackQueue, "Kst");
    EXPECT_EQ(c.TextAreaWidth(), t.TextAreaWidth());
    EXPECT_EQ(c.CacheSize(), t.CacheSize());
    // Frame() draws whatever layout holds, so this makes it draw the clone. The fixture lets go of
    // the original here, so t must not be used any more.
    layout = copy;
    EXPECT_EQ(Frame(0, 0), original);
}

// What a placed character shows, without the serial.
struct StringLayoutShown {
    std::int32_t x, y, width, height;
    std::array<Mise::Sprite::Vertex, 4> vertices;
    // The vertices are compared byte by byte, so a coordinate must match to the last bit; even 0.0
    // and -0.0 would count as different.
    bool operator==(const StringLayoutShown& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height &&
               std::memcmp(vertices.data(), o.vertices.data(), sizeof vertices) == 0;
    }
};
std::vector<StringLayoutShown> StringLayoutShownOf(const StringLayout& t) {
    std::vector<StringLayoutShown> out;
    for (const auto& c : t.Placed())
        out.push_back({c->x, c->y, c->width, c->height, c->sprite.Vertices()});
    return out;
}

TEST_F(StringLayoutTest, RebuildOfUnchangedTextKeepsThePlacedCharacters) {
    StringLayout& t = Text();
    t.baseR = t.baseG = t.baseB = 255;
    t.wordBreakWidth = 30;
    t.PushBack("Kst\\nAB\x82\xA0");
    Frame(0, 0);
    // The starting state is taken after one rebuild, so that the second one below meets text that
    // has already been through a rebuild and has not changed since.
    t.Rebuild();
    const std::vector<std::uint32_t> picture = Frame(0, 0);
    const std::vector<StringLayoutShown> shown = StringLayoutShownOf(t);
    // Copies the pointers and not the characters. Holding them keeps the old records alive, so a
    // newly made character can't land at an old address and pass for a kept one.
    const std::deque<Mise::CharactorSpritePtr> records = t.Placed();
    ASSERT_EQ(records.size(), 6u);
    const std::int32_t serial = t.NextSerial();
    const std::size_t atlases = t.Containers().size(), cached = t.CacheSize();
    const std::int32_t uses = t.Containers()[0]->useCount;
    const std::int32_t area = t.TextAreaWidth(), areaHeight = t.TextAreaHeight();

    // One step stays below the cache's limit of 150000, but two exceed it. The TrimCache() after
    // the second step therefore keeps the glyphs only if this rebuild renewed their time of use.
    now += 100000;
    t.Rebuild();
    EXPECT_EQ(Frame(0, 0), picture);
    EXPECT_EQ(StringLayoutShownOf(t), shown);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(t.Placed()[i], records[i]) << "kept, not made again";
        EXPECT_EQ(t.Placed()[i]->serial, serial + std::int32_t(i)) << "numbered as a new layout";
    }
    // Keeping the characters still uses up six serials, as a new layout of six characters would.
    EXPECT_EQ(t.NextSerial(), serial + 6);
    // The escape that was queued appears in the shown text as a real newline.
    EXPECT_EQ(t.stText, "Kst\nAB\x82\xA0");
    EXPECT_EQ(t.Containers().size(), atlases);
    EXPECT_EQ(t.Containers()[0]->useCount, uses);
    EXPECT_EQ(t.CacheSize(), cached);
    EXPECT_EQ(t.TextAreaWidth(), area);
    EXPECT_EQ(t.TextAreaHeight(), areaHeight);
    // The kept glyphs were used again then: 100 s later they are 100 s old, not 200 s.
    now += 100000;
    t.TrimCache();
    EXPECT_EQ(t.CacheSize(), cached);
    // Text queued behind the kept text follows it as it would after a new layout.
    t.PushBack("Z");
    t.Rebuild();
    Frame(0, 0);
    ASSERT_EQ(t.Placed().size(), 7u);
    EXPECT_EQ(t.Placed()[0], records[0]);
    EXPECT_EQ(t.stText, "Kst\nAB\x82\xA0Z");
    const StringLayoutShown z = StringLayoutShownOf(t)[6];
    // Forces the next rebuild to lay everything out anew. The first record must then be a
    // different one, while Z lands exactly where it did behind the kept text.
    t.ForgetLayoutMatch();
    t.Rebuild();
    Frame(0, 0);
    EXPECT_NE(t.Placed()[0], records[0]);
    EXPECT_EQ(StringLayoutShownOf(t)[6], z);
}

TEST_F(StringLayoutTest, RebuildLaysTheTextOutAgainWhenAnythingItDependsOnChanged) {
    // Markup that is not kept as written in the shown text.
    auto pushed = [](const char* markup) {
        // The change queues the markup and also lays it out, so the rebuild under test meets text
        // that already contains it and not text still waiting in the queue.
        return [markup](StringLayout& t) {
            t.PushBack(markup);
            t.Rebuild();
            t.Update();
        };
    };
    // Declared outside the cases so that the second layout still shares the characters when the
    // rebuild runs. It is dropped at the end of each round.
    std::unique_ptr<StringLayout> sharer;
    struct Case {
        const char* name;
        const char* text;
        std::function<void(StringLayout&)> change;
    };
    // Each change must on its own be enough to prevent the characters from being kept. The ruby
    // row has no change, because its text alone must prevent it.
    const Case cases[] = {
        {"ruby, whose characters are not cached", "\\R[\x8A\xBF|\x82\xA9]", nullptr},
        {"a tab escape", "AB", pushed("\\tC")},
        {"a stop point", "AB", pushed("C\\.D")},
        {"a colour escape", "AB", pushed("\\c[1,2,3]C")},
        {"the look", "AB", [](StringLayout& t) { t.SetColorR(10); }},
        {"the face", "AB", [](StringLayout& t) { t.SetFontFaceName("IPAPGothic"); }},
        {"the ruby settings", "AB", [](StringLayout& t) { t.ruby_offset = 3; }},
        {"the shown text written directly", "AB", [](StringLayout& t) { t.stText = "AC"; }},
        {"a character popped", "AB", [](StringLayout& t) { t.PopBack(1); }},
        {"the text cleared and set again", "AB",
         [](StringLayout& t) {
             t.Clear();
             t.PushBack("AB");
         }},
        {"the glyph cache emptied", "AB", [](StringLayout& t) { t.ClearCache(); }},
        {"the cached glyphs grown old", "AB", [this](StringLayout&) { now += 150000; }},
        {"another layout shares the characters", "AB",
         [&sharer](StringLayout& t) {
             sharer = std::make_unique<StringLayout>([] { return 1000u; });
             sharer->ReplicateText(&t);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StringLayout& t = Text();
        t.PushBack(c.text);
        ASSERT_EQ(t.Update(), 0);
        // Rebuilding once before the change brings the layout to the point where a further rebuild
        // of plain text would keep its characters, as the previous test shows. Only the case
        // itself can then explain new ones.
        t.Rebuild();
        ASSERT_EQ(t.Update(), 0);
        ASSERT_FALSE(t.Placed().empty());
        if (c.change) c.change(t);
        // Taken after the change, since some changes lay the text out themselves and would already
        // have replaced the character. Holding the pointer also stops its address from being
        // reused during the rebuild.
        const Mise::CharactorSpritePtr before = t.Placed().front();
        t.Rebuild();
        ASSERT_EQ(t.Update(), 0);
        ASSERT_FALSE(t.Placed().empty());
        EXPECT_NE(t.Placed().front(), before);
        sharer.reset();
    }
}

TEST_F(StringLayoutTest, FramesThatChangeNothingShowTheSameAndChangesShow) {
    StringLayout& t = Text();
    t.baseR = t.baseG = t.baseB = 255;
    t.PushBack("Kst");
    const std::vector<std::uint32_t> still = Frame(0, 0);
    ASSERT_GT(StringLayoutLit(still), 20);
    EXPECT_EQ(Frame(0, 0), still);
    // The layer moved: the text moves with it, and back.
    layer->dst_x = 20.0f;
    const std::vector<std::uint32_t> moved = Frame(0, 0);
    EXPECT_NE(moved, still);
    // The text moves by whole pixels and stays inside the frame, so the number of lit pixels must
    // not change.
    EXPECT_EQ(StringLayoutLit(moved), StringLayoutLit(still));
    layer->dst_x = 0.0f;
    EXPECT_EQ(Frame(0, 0), still);
    // A character taken away shows at the next draw, even one with no update before it.
    ASSERT_TRUE(t.PopFront(3));
    // The frame is written out here because Frame() would call Update() first, and this check is
    // about a draw without one.
    Mise::CMiseDX_VLCommon& back = shared->Backend();
    back.Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_GE(back.BeginScene(), 0);
    EXPECT_EQ(t.Draw(0, 0), 0);
    back.EndScene();
    EXPECT_EQ(StringLayoutLit(shared->Host().ReadPixels()), 0);
}

TEST_F(StringLayoutTest, LayoutsSharingCharactersEachDrawTheirOwnPlace) {
    StringLayout& t = Text();
    t.baseR = t.baseG = t.baseB = 255;
    t.PushBack("Kst");
    const std::vector<std::uint32_t> here = Frame(0, 0);
    Mise::LayerPtr otherLayer = Mise::Layer::Create();
    // The offset on the second layer is the only difference in place between the two layouts. If
    // the shared characters stored a layout's final position, one of the two pictures would be
    // wrong.
    otherLayer->dst_x = 20.0f;
    Mise::LayoutPtr other = Mise::AdoptLayout(new StringLayout([this] { return now; }));
    ASSERT_EQ(other->SetLayer(otherLayer), 0);
    auto& copy = static_cast<StringLayout&>(*other);
    copy.baseR = copy.baseG = copy.baseB = 255;
    ASSERT_TRUE(copy.ReplicateText(&t));
    EXPECT_EQ(Frame(0, 0), here);
    // Keeps the original layout alive while the fixture's pointer is switched to the other one for
    // Frame().
    const Mise::LayoutPtr first = layout;
    layout = other;
    const std::vector<std::uint32_t> there = Frame(0, 0);
    EXPECT_NE(there, here);
    EXPECT_EQ(StringLayoutLit(there), StringLayoutLit(here));
}

// When one of two layouts that share characters goes, the survivor's characters keep their
// atlas, still counted as the survivor's use, and the atlas goes once nothing uses it.
TEST_F(StringLayoutTest, ASharedAtlasStaysCountedAndTrimmableWhenOneSharerGoes) {
    StringLayout& t = Text();
    t.PushBack("Kst");
    ASSERT_EQ(t.Update(), 0);
    ASSERT_EQ(t.Containers().size(), 1u);
    // A weak pointer does not keep the atlas alive, so the test can watch it without becoming a
    // user of it.
    const std::weak_ptr<Mise::TextureContainer> atlas = t.Containers().front();
    const std::int32_t ownUse = atlas.lock()->useCount;
    auto copy = std::make_unique<StringLayout>([this] { return now; });
    ASSERT_TRUE(copy->ReplicateText(&t));
    // The copy adds one use for each of its three placed characters and none for a cache. The
    // reset below must give back exactly these.
    EXPECT_EQ(atlas.lock()->useCount, ownUse + 3);
    copy.reset();
    EXPECT_EQ(atlas.lock()->useCount, ownUse);
    for (const Mise::CharactorSpritePtr& c : t.Placed()) EXPECT_EQ(c->container, atlas.lock());
    // The atlas has two kinds of user, cache entries and placed characters. Both must go before
    // the Update() can remove it.
    ASSERT_TRUE(t.ClearCache());
    ASSERT_TRUE(t.Clear());
    ASSERT_EQ(t.Update(), 0);
    EXPECT_TRUE(t.Containers().empty());

    // The layout that made the characters goes first: the copy shows them on.
    t.PushBack("Kst");
    ASSERT_EQ(t.Update(), 0);
    ASSERT_EQ(t.Containers().size(), 1u);
    const std::weak_ptr<Mise::TextureContainer> second = t.Containers().front();
    copy = std::make_unique<StringLayout>([this] { return now; });
    ASSERT_EQ(copy->SetLayer(layer), 0);
    ASSERT_TRUE(copy->ReplicateText(&t));
    // Ends the layout that made the characters and its glyph cache with it. From here on t is no
    // longer valid and only copy may be used.
    layout.reset();
    ASSERT_EQ(copy->Placed().size(), 3u);
    for (const Mise::CharactorSpritePtr& c : copy->Placed()) {
        EXPECT_EQ(c->container, second.lock());
        EXPECT_TRUE(c->sprite.Texture());
    }
    ASSERT_TRUE(copy->Clear());
    ASSERT_EQ(copy->Update(), 0);
    EXPECT_TRUE(copy->Placed().empty());
    // The copy held the last uses, so clearing its text must free the atlas itself and not merely
    // take it off a list.
    EXPECT_TRUE(second.expired());
}

class StringLayoutScriptTest : public VMFixture {};

TEST_F(StringLayoutScriptTest, ScriptsSeeHeldPropertiesMethodsAndTheLayersAliases) {
    Mise::Player& player = Stage("document stName=doc\n");
    Mise::LayerPtr text = player.CreateLayerString("text", true);
    ASSERT_TRUE(text);
    // Numbers out of range are clamped: font height to 1 to 127, colours to 0 to 255. Setting
    // colorR sets colorR2 as well. Negative pops are refused and leave the two queued characters
    // alone. Setting colorG or alpha on the layer reaches its layout. An empty result means that
    // the script ran through without an error.
    EXPECT_EQ(Run(R"(
        local t = env.text.layout;
        t.fontHeight = 200; assert(t.fontHeight == 127);
        t.fontHeight = 0; assert(t.fontHeight == 1);
        t.fontWeight = -4; assert(t.fontWeight == 1);
        t.lineSpace = -1; assert(t.lineSpace == 0);
        t.colorR = 300; assert(t.colorR == 255 && t.colorR2 == 255);
        t.colorG2 = -3; assert(t.colorG2 == 0);
        t.edgeB = 999; assert(t.edgeB == 255);
        t.stFontFaceName = ""; assert(t.stFontFaceName.len() > 0);
        assert(t.GetCharacterBytes("\x82\xA0x") == 2 && t.GetCharacterBytes("") == 0);
        assert(t.SetText("ab"));
        assert(t.SetPrintPattern([[1, 2, 3], 7, [0.5]]));
        assert(!t.PopFront(-1) && !t.PopBack(-1));
        assert(t.queueCount == 2 && t.st_back_queue == "ab");
        assert(!t.ReplicateText(null));
        env.text.colorG = 77; assert(t.colorG == 77);
        env.text.alpha = 0.25; assert(t.alpha == 0.25);
    )"), "");
    void* found = nullptr;
    // The result comes back as a void pointer, so it must be cast to exactly the type that was
    // asked for.
    ASSERT_TRUE(text->keyFrames.at(0)->layout->QueryInterface(typeid(StringLayout), &found));
    const auto& patterns = static_cast<StringLayout*>(found)->PrintPatterns();
    // The script passed three elements, but the plain 7 is not an array and is skipped. Values
    // left out of a pattern's colour become 255, so [1, 2, 3] sets x, y and red and leaves green
    // at 255.
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_FLOAT_EQ(patterns[0].x, 1.0f);
    EXPECT_FLOAT_EQ(patterns[0].y, 2.0f);
    EXPECT_EQ(patterns[0].r, 3);
    EXPECT_EQ(patterns[0].g, 255);
    EXPECT_FLOAT_EQ(patterns[1].x, 0.5f);
    EXPECT_EQ(patterns[1].a, 255);
}

} // namespace StringLayoutTesting
} // namespace PlayerTest
