// Characters drawn into output words: glyph boxes, outlines, the fringe and the sharp font.
#include "mise/layout/FontGDI.h"
#include "port/font/GlyphFont.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mise::FontGDI;
using Mise::StringLayoutProperty;

constexpr std::uint32_t kWhite = 0x00FFFFFF; // a drawn pixel: the top byte is cleared
constexpr std::uint32_t kEdgeBack = 0xFFFFFFFF;

std::uint32_t Word(int a, int r, int g, int b) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(r);
}

StringLayoutProperty Look(bool addEdge, bool sharp) {
    StringLayoutProperty f;
    f.addEdge = addEdge;
    f.sharpEdge = sharp;
    f.colorR = 255;
    f.colorG = 0;
    f.colorB = 0;
    f.edgeR = 32;
    f.edgeG = 40;
    f.edgeB = 48;
    return f;
}

// The face a look names, when the system lacks it, is drawn with another, which FaceInPlace
// names; a face the data names that the system stands in for by design (the default face) and
// a face that is there leave it empty.
TEST(FontGDI, AFaceTheSystemLacksNamesTheFaceDrawingInItsPlace) {
    const struct {
        const char* face; // code page 932
        std::optional<std::string> inPlace;
    } cases[] = {
        {"NoSuchFace", "IPAGothic"},
        {Mise::kDefaultFontFace, std::nullopt},
        {"MS Gothic", std::nullopt},
        {"IPAGothic", std::nullopt},
        {"ipagothic", std::nullopt},
        {"IPA\x83\x53\x83\x56\x83\x62\x83\x4E", std::nullopt}, // its Japanese name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        StringLayoutProperty look;
        std::snprintf(look.faceName.data(), look.faceName.size(), "%s", c.face);
        FontGDI gdi;
        gdi.SetFormat(look);
        EXPECT_EQ(gdi.FaceInPlace(), std::nullopt) << "no font is open yet";
        int w = 0, h = 0;
        ASSERT_TRUE(gdi.Measure("A", &w, &h));
        EXPECT_EQ(gdi.FaceInPlace(), c.inPlace);
    }
}

TEST(FontGDI, ConvertFringeAndColoursAgainstHandWorkedValues) {
    // A 5 x 5 surface with two drawn pixels at (2, 2) and (3, 2).
    struct Case {
        const char* name;
        bool addEdge, sharp;
        std::uint32_t background, drawn;
        int col, row;
        std::uint32_t expected;
    };
    const Case cases[] = {
        // Eight neighbours count (the corner (0, 0) is left out), one drawn: 255 / 8 = 31, 31² / 200 = 4.
        {"fringe beside the corner", true, false, kEdgeBack, kWhite, 1, 1, Word(4, 32, 40, 48)},
        // Nine count, two drawn: 510 / 9 = 56, 56² / 200 = 15.
        {"fringe above both", true, false, kEdgeBack, kWhite, 2, 1, Word(15, 32, 40, 48)},
        // Nine count, one drawn: 255 / 9 = 28, 28² / 200 = 3.
        {"fringe diagonal", true, false, kEdgeBack, kWhite, 4, 3, Word(3, 32, 40, 48)},
        // On the top row only the column to the left counts: nothing drawn there.
        {"fringe top row", true, false, kEdgeBack, kWhite, 2, 0, Word(0, 32, 40, 48)},
        {"white over outline is the text colour", true, false, kEdgeBack, kWhite, 2, 2, Word(255, 255, 0, 0)},
        {"grey over outline mixes", true, false, kEdgeBack, 0x00808080, 2, 2,
         Word(255, (255 * 128 + 32 * 127) / 255, (40 * 127) / 255, (48 * 127) / 255)},
        {"sharp outline has no fringe", true, true, kEdgeBack, kWhite, 2, 1, 0},
        {"sharp drawn pixel is opaque text", true, true, kEdgeBack, 0x00808080, 2, 2, Word(255, 255, 0, 0)},
        {"plain background is clear", false, false, 0, 0x00808080, 1, 1, 0},
        {"plain coverage becomes alpha", false, false, 0, 0x00808080, 2, 2, Word(128, 255, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> surface(25, c.background);
        surface[2 * 5 + 2] = c.drawn;
        surface[2 * 5 + 3] = c.drawn;
        std::vector<std::uint32_t> out(25, 0xDEADBEEF);
        FontGDI::Convert(surface.data(), 5, 5, 5, c.background, Look(c.addEdge, c.sharp), out.data(), 5);
        EXPECT_EQ(out[static_cast<std::size_t>(c.row * 5 + c.col)], c.expected);
    }
}

struct Drawn {
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(64 * 64, 0);
    int width = 0, height = 0;
    int Alpha(int x, int y) const { return static_cast<int>(pixels[static_cast<std::size_t>(y * 64 + x)] >> 24); }
};

Drawn Draw(const StringLayoutProperty& f, const std::string& text) {
    Drawn d;
    FontGDI font;
    font.SetFormat(f);
    font.SetTarget(d.pixels.data(), 64, 64, 64);
    font.DrawText(text, &d.width, &d.height);
    return d;
}

TEST(FontGDI, OutlineWidensTheBoxAndSurroundsTheGlyph) {
    StringLayoutProperty plain = Look(false, false);
    plain.fontHeight = 20;
    FontGDI font;
    font.SetFormat(plain);
    int w0 = 0, h0 = 0;
    ASSERT_TRUE(font.Measure("A", &w0, &h0));
    EXPECT_EQ(h0, 20); // the height asked for is the whole cell
    EXPECT_GT(w0, 4);
    int wk = 0, hk = 0;
    ASSERT_TRUE(font.Measure("\x8A\xBF", &wk, &hk));
    EXPECT_GT(wk, w0);

    const Drawn base = Draw(plain, "A");
    EXPECT_EQ(base.width, w0);
    EXPECT_EQ(base.height, h0);
    for (float level : {1.0f, 2.0f}) {
        SCOPED_TRACE(level);
        StringLayoutProperty edged = plain;
        edged.addEdge = true;
        edged.edgeLevel = level;
        const int e = static_cast<int>(level);
        font.SetFormat(edged);
        int w = 0, h = 0;
        ASSERT_TRUE(font.Measure("A", &w, &h));
        EXPECT_EQ(w, w0 + 2 * e);
        EXPECT_EQ(h, h0 + 2 * e);
        const Drawn d = Draw(edged, "A");
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        // Wherever the plain glyph shows, the outlined one is opaque at the same place moved
        // by the outline; the outline reaches e pixels beyond the glyph on each side.
        int reachX = 64;
        for (int y = 0; y < h0; ++y) {
            for (int x = 0; x < w0; ++x) {
                if (base.Alpha(x, y) > 128) {
                    EXPECT_EQ(d.Alpha(x + e, y + e), 255);
                    reachX = std::min(reachX, x + e);
                }
            }
        }
        int leftmostOpaque = 64;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (d.Alpha(x, y) == 255) {
                    leftmostOpaque = std::min(leftmostOpaque, x);
                }
            }
        }
        EXPECT_LT(leftmostOpaque, reachX);
        EXPECT_GE(leftmostOpaque, reachX - e - 1);
    }
}

TEST(FontGDI, SharpGlyphsAreOpaqueOrClearAndSmoothOnesAreNot) {
    for (bool sharp : {false, true}) {
        SCOPED_TRACE(sharp);
        StringLayoutProperty f = Look(false, sharp);
        f.fontHeight = 24;
        const Drawn d = Draw(f, "a\x82\xA0");
        int opaque = 0, partial = 0;
        for (std::uint32_t p : d.pixels) {
            const auto a = p >> 24;
            opaque += a == 255 ? 1 : 0;
            partial += a > 0 && a < 255 ? 1 : 0;
            if (a > 0) {
                EXPECT_EQ(p & 0xFFFFFF, 0x0000FFu); // red in the low byte
            }
        }
        EXPECT_GT(opaque, 10);
        if (sharp) {
            EXPECT_EQ(partial, 0);
        } else {
            EXPECT_GT(partial, 10);
        }
    }
}

TEST(FontGDI, ACharacterDrawnAfterAWiderOneIsUntouchedByIt) {
    // The surface is kept between characters: what a wide glyph with its outline left there must
    // not reach a narrower one drawn after it.
    for (bool addEdge : {false, true}) {
        SCOPED_TRACE(addEdge);
        StringLayoutProperty f = Look(addEdge, false);
        f.fontHeight = 28;
        f.edgeLevel = 2.0f;
        FontGDI reused;
        reused.SetFormat(f);
        Drawn wide;
        reused.SetTarget(wide.pixels.data(), 64, 64, 64);
        reused.DrawText("W\x81\xA1", &wide.width, &wide.height); // "W■"
        Drawn after;
        reused.SetTarget(after.pixels.data(), 64, 64, 64);
        reused.DrawText("i", &after.width, &after.height);
        const Drawn alone = Draw(f, "i");
        EXPECT_EQ(after.width, alone.width);
        EXPECT_EQ(after.height, alone.height);
        EXPECT_EQ(after.pixels, alone.pixels);
    }
}

// The coverage of one character drawn alone into a 48 x 48 canvas.
std::vector<std::uint8_t> Coverage(port::font::GlyphFont& font, char32_t code) {
    std::vector<std::uint8_t> canvas(48 * 48, 0);
    EXPECT_TRUE(font.Draw(code, 2, 2, canvas.data(), 48, 48, 48));
    return canvas;
}

TEST(GlyphFont, FontsOfOneFaceAndHeightShareItAndEachDrawsAsIfAlone) {
    using port::font::GlyphFont;
    auto plain = GlyphFont::Open("IPAGothic", 24, 400, true);
    auto bold = GlyphFont::Open("IPAGothic", 24, 700, true);
    auto sharp = GlyphFont::Open("IPAGothic", 24, 400, false);
    auto taller = GlyphFont::Open("IPAGothic", 25, 400, true);
    ASSERT_TRUE(plain && bold && sharp && taller);
    EXPECT_TRUE(plain->SharesFaceWith(*bold));
    EXPECT_TRUE(plain->SharesFaceWith(*sharp));
    EXPECT_FALSE(plain->SharesFaceWith(*taller));

    // Each font's pictures, taken while it was the face's only user.
    const std::vector<std::uint8_t> plainA = Coverage(*plain, U'A');
    const std::vector<std::uint8_t> boldA = Coverage(*bold, U'A');
    const std::vector<std::uint8_t> sharpA = Coverage(*sharp, U'A');
    EXPECT_NE(plainA, boldA);
    EXPECT_NE(plainA, sharpA);
    // The same character through the other fonts in between: each draws its own again.
    int cx = 0, cy = 0;
    ASSERT_TRUE(bold->Measure(U'A', &cx, &cy));
    EXPECT_EQ(Coverage(*plain, U'A'), plainA);
    EXPECT_EQ(Coverage(*sharp, U'A'), sharpA);
    EXPECT_EQ(Coverage(*bold, U'A'), boldA);
    EXPECT_EQ(Coverage(*plain, U'A'), plainA);

    // The face stays while any font holds it; once all have gone it opens anew.
    plain.reset();
    sharp.reset();
    EXPECT_EQ(Coverage(*bold, U'A'), boldA);
    bold.reset();
    auto again = GlyphFont::Open("IPAGothic", 24, 400, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(Coverage(*again, U'A'), plainA);
    EXPECT_FALSE(again->SharesFaceWith(*taller));
}

TEST(GlyphFont, FontsOfOneFaceDrawOnSeveralThreadsAtOnce) {
    using port::font::GlyphFont;
    const char32_t codes[] = {U'A', U'g', U'\u3042', U'W'};
    struct Worker {
        std::unique_ptr<GlyphFont> font;
        std::vector<std::vector<std::uint8_t>> expected;
        bool same = true;
    };
    std::vector<Worker> workers(4);
    for (std::size_t i = 0; i < workers.size(); ++i) {
        workers[i].font = GlyphFont::Open("IPAGothic", 20, i % 2 ? 700 : 400, i < 2);
        ASSERT_TRUE(workers[i].font);
        for (char32_t code : codes)
            workers[i].expected.push_back(Coverage(*workers[i].font, code));
    }
    ASSERT_TRUE(workers[0].font->SharesFaceWith(*workers[3].font));
    std::vector<std::thread> threads;
    for (Worker& w : workers) {
        threads.emplace_back([&w, &codes] {
            for (int round = 0; round < 40; ++round) {
                for (std::size_t c = 0; c < std::size(codes); ++c) {
                    std::vector<std::uint8_t> canvas(48 * 48, 0);
                    int cx = 0, cy = 0;
                    w.same = w.same && w.font->Measure(codes[c], &cx, &cy) && cy == 20 &&
                             w.font->Draw(codes[c], 2, 2, canvas.data(), 48, 48, 48) &&
                             canvas == w.expected[c];
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const Worker& w : workers)
        EXPECT_TRUE(w.same);
}

} // namespace
