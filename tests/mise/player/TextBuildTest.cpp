// The typewriter of text layouts: markup, the queue, the cursor, ruby, stop points and removal.
#include "mise/layout/TextBuild.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Mise::StringLayoutProperty;
using Mise::TextBuild;

// CP932 characters the cases use. Some trail bytes equal markup bytes on purpose.
const std::string kKan = "\x8A\xBF";               // a two-byte ideograph
const std::string kJi = "\x8E\x9A";                // another
const std::string kKanji = "\x82\xA9\x82\xF1\x82\xB6"; // three kana
const std::string kSo = "\x83\x5C";                // trail byte is a backslash
const std::string kDash = "\x81\x5D";              // trail byte is a closing bracket
const std::string kLong = "\x81\x5B";              // long vowel mark; trail byte is '['
const std::string kComma = "\x81\x41";             // ideographic comma
const std::string kSmallA = "\x82\x9F";            // small kana

// Glyphs as wide as the font height for two-byte characters and half as wide for one byte;
// "?" has no glyph. Every request is recorded with the look it was asked in.
struct Fixture {
    struct Request {
        std::string ch;
        StringLayoutProperty format;
        bool useCache, useBitmapFonts;
    };
    std::uint32_t now = 1000;
    // Zero keeps the clock still during a build, so a time budget can run out only in a case that
    // sets this.
    std::uint32_t msPerGlyph = 0; // how long each glyph takes to find
    std::vector<Request> requests;
    int released = 0;
    // The three callbacks stand in for the glyph lookup, the clock and the release of a placed
    // character. They capture this, so a Fixture must not be copied or moved: the lambdas would go
    // on using the old object. The fields they touch are declared above, so they are initialised
    // before the text is constructed and outlive it.
    TextBuild text{
        [this](std::string_view ch, const StringLayoutProperty& f, bool cache,
               bool bitmap) -> std::optional<TextBuild::Glyph> {
            // Recorded before the check for a missing glyph, so a request for "?" counts too and
            // an index into requests follows the order of lookups, not of placed characters.
            requests.push_back({std::string(ch), f, cache, bitmap});
            // Time passes only inside the lookup, which makes the time budget exact: with 1 ms per
            // glyph, three lookups are 3 ms on any machine.
            now += msPerGlyph;
            if (ch == "?") {
                return std::nullopt;
            }
            // At the default height of 16 a one-byte character is 8 wide and a two-byte one 16.
            // The expected cursor positions in the cases rest on these widths.
            const int w = ch.size() == 2 ? f.fontHeight : f.fontHeight / 2;
            return TextBuild::Glyph{w, f.fontHeight, false};
        },
        [this] { return now; }, [this](Mise::CharactorSprite&) { ++released; }};

    // Joins the placed characters with a bar, so that "a|b" shows where one ends and the next
    // begins and a two-byte character can't pass for two single ones.
    std::string Placed() const {
        std::string out;
        for (const auto& c : text.Placed()) {
            out += (out.empty() ? "" : "|") + c->text;
        }
        return out;
    }
};

TEST(TextBuild, MarkupPlacesCharactersAndKeepsText) {
    struct Case {
        const char* name;
        std::string input, placed, stText;
        int cursorX, cursorY;
    };
    // The doubled backslash puts a real backslash in the input, so "\\n" is the escape and "\n"
    // the newline character; both end up in stText as a newline. A line moves the cursor down 18
    // at the default height of 16. A bare tab goes to the stop at 64, while "\\t[3]" goes to 3
    // half heights, 3 * 8 = 24. A malformed escape loses its backslash and the rest shows as text:
    // "c[1,2a" is six glyphs, 6 * 8 = 48.
    const Case cases[] = {
        {"plain", "ab", "a|b", "ab", 16, 0},
        {"colour escape leaves no trace", "\\c[10,20,30]a", "a", "a", 8, 0},
        {"size escape", "\\s[32]a", "a", "a", 16, 0},
        {"newline escape is kept", "\\na", "a", "\na", 8, 18},
        {"tab stop from 0", "\\t", "", "", 64, 0},
        {"tab to half heights", "\\t[3]", "", "", 24, 0},
        {"zero size gives a zero-width tab stop", "\\s[0]\\t", "", "", 0, 0},
        {"stop point places nothing", "a\\.b", "a|b", "ab", 16, 0},
        {"malformed colour shows once", "\\c[1,2a", "c|[|1|,|2|a", "c[1,2a", 48, 0},
        {"malformed size shows once", "\\s12", "s|1|2", "s12", 24, 0},
        {"unknown escape shows its letter once", "\\qx", "q|x", "qx", 16, 0},
        {"open ruby shows as text", "\\R[ab", "R|[|a|b", "R[ab", 32, 0},
        {"ruby without bracket", "\\Rx", "R|x", "Rx", 16, 0},
        {"lone backslash", "\\", "", "", 0, 0},
        {"trail byte equal to backslash is no escape", kSo + "a", kSo + "|a", kSo + "a", 24, 0},
        {"missing glyph consumed and kept", "a?b", "a|b", "a?b", 16, 0},
        {"newline character", "a\nb", "a|b", "a\nb", 8, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layout for each case, because the cursor, stText and the look set by escapes carry
        // over from one build to the next.
        Fixture f;
        f.text.PushBack(c.input);
        EXPECT_EQ(f.text.Build(), 0);
        EXPECT_EQ(f.Placed(), c.placed);
        EXPECT_EQ(f.text.stText, c.stText);
        EXPECT_EQ(f.text.CursorX(), c.cursorX);
        EXPECT_EQ(f.text.CursorY(), c.cursorY);
        EXPECT_TRUE(f.text.stBackQueue.empty());
    }
}

TEST(TextBuild, EscapesChangeTheLookAndTheStoredFormat) {
    Fixture f;
    // The escapes stand between the letters so that each request shows the look in force at that
    // moment: a before any change, b with the new colour at the old size, c with the base colour
    // and size as well. The 300 is out of range and is held at 255.
    f.text.PushBack("a\\c[10,20,300]b\\C[1,2,3]\\s[24]c");
    f.text.Build();
    ASSERT_EQ(f.requests.size(), 3u);
    EXPECT_EQ(f.requests[0].format.colorR, 255);
    EXPECT_EQ(f.requests[1].format.colorR, 10);
    EXPECT_EQ(f.requests[1].format.colorG, 20);
    EXPECT_EQ(f.requests[1].format.colorB, 255);
    EXPECT_EQ(f.requests[1].format.fontHeight, 16);
    EXPECT_EQ(f.requests[2].format.fontHeight, 24);
    EXPECT_EQ(f.requests[2].format.baseB, 3);
    EXPECT_TRUE(f.requests[0].useCache && f.requests[0].useBitmapFonts);
    // A later rebuild lays the text out with the last values.
    EXPECT_EQ(f.text.format.colorR, 10);
    EXPECT_EQ(f.text.format.fontHeight, 24);
    // The colour escape sets colorR but leaves colorR2 at -1, unlike SetColorR, which writes both.
    EXPECT_EQ(f.text.format.colorR2, -1);
    EXPECT_EQ(f.text.stText, "abc");
}

TEST(TextBuild, TabStopsAndWordBreaks) {
    Fixture f;
    f.text.format.charactorSpace = 2;
    f.text.PushBack("a");
    f.text.Build();
    // The glyph is 8 wide and the character space adds 2.
    EXPECT_EQ(f.text.CursorX(), 10);
    // From 10 the tab goes to 64. From 64, already on a stop, it must go on to 128 rather than
    // stay where it is.
    for (int expected : {64, 128}) {
        f.text.PushBack("\\t");
        f.text.Build();
        EXPECT_EQ(f.text.CursorX(), expected);
    }

    Fixture g;
    // Narrower than any glyph here, so the line breaks after each character. Each one is still
    // placed, since a break tested before placing could never get past the first.
    g.text.format.wordBreakWidth = 1;
    g.text.PushBack("ab");
    g.text.Build();
    ASSERT_EQ(g.text.Placed().size(), 2u);
    EXPECT_EQ(g.text.Placed()[1]->x, 0);
    EXPECT_EQ(g.text.Placed()[1]->y, 18);
    // The break after b has already moved the cursor to a third line, 2 * 18, though nothing
    // stands there yet. The area height below adds the font height of 16 to it.
    EXPECT_EQ(g.text.CursorY(), 36);
    EXPECT_EQ(g.text.TextAreaHeight(), 16 + 36);
}

TEST(TextBuild, TwoByteCharacterSplitAcrossPushesWaits) {
    Fixture f;
    // Only the lead byte arrives. It has to stay in the queue, because placing it alone would turn
    // its trail byte into a separate character on the next push.
    f.text.PushBack("a" + kKan.substr(0, 1));
    f.text.Build();
    EXPECT_EQ(f.Placed(), "a");
    EXPECT_EQ(f.text.QueueCount(), 1u);
    f.text.PushBack(kKan.substr(1));
    f.text.Build();
    EXPECT_EQ(f.Placed(), "a|" + kKan);
    EXPECT_EQ(f.text.Placed()[1]->byteCount, 2);
    EXPECT_EQ(f.text.CursorX(), 8 + 16);
}

TEST(TextBuild, RubyAboveItsBaseCharacters) {
    Fixture f;
    f.text.format.fontHeight = 32;
    const std::string escape = "\\R[" + kKan + kJi + "|" + kKanji + "]";
    f.text.PushBack(escape + "a");
    f.text.Build();
    // Unlike the colour and size escapes, the ruby escape is kept whole in stText, so the rebuild
    // below can make the group again from it.
    EXPECT_EQ(f.text.stText, escape + "a");
    ASSERT_EQ(f.text.RubyGroups().size(), 1u);
    const auto& group = f.text.RubyGroups()[0];
    ASSERT_EQ(group.rubyChars.size(), 3u);
    ASSERT_EQ(group.baseChars.size(), 2u);
    EXPECT_EQ(group.baseChars[1]->text, kJi);
    // Base characters 32 wide at 0 and 32, ruby 8 wide: centres 12 and 44, spread evenly.
    const int xs[] = {12, 28, 44};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(group.rubyChars[i]->isRuby);
        EXPECT_EQ(group.rubyChars[i]->height, 8);
        EXPECT_EQ(group.rubyChars[i]->x, xs[i]);
        EXPECT_EQ(group.rubyChars[i]->y, -8);
    }
    // Ruby is drawn sharp, rasterised afresh; the base and the text after it use the layout's look.
    EXPECT_TRUE(f.requests[0].format.sharpEdge);
    // The first request is already a ruby one, so the ruby glyphs are looked up before those of
    // the base.
    EXPECT_FALSE(f.requests[0].useCache || f.requests[0].useBitmapFonts);
    EXPECT_FALSE(f.requests.back().format.sharpEdge);
    EXPECT_EQ(f.requests.back().format.fontHeight, 32);
    // Two base characters of 32 and the half-width a of 16. Ruby takes no room on the line.
    EXPECT_EQ(f.text.CursorX(), 64 + 16);

    // A rebuild lays out the same characters and makes the group once more, not twice.
    f.text.Rebuild();
    f.text.Build();
    EXPECT_EQ(f.text.RubyGroups().size(), 1u);
    EXPECT_EQ(f.text.Placed().size(), 6u);
    EXPECT_EQ(f.text.stText, escape + "a");
    // The rebuild gives back each character placed before it: two base, three ruby and the a.
    EXPECT_EQ(f.released, 6);
}

TEST(TextBuild, RubyOptionsAndOneCharacterCentred) {
    struct Case {
        const char* name;
        std::string input;
        int rubyHeight, rubyX, rubyY;
    };
    // The ruby height is a quarter of the font height unless the size option gives it, and a
    // one-byte character is half as wide. With size=12 it is 6 wide, so x is 16 - 3 = 13 and y is
    // -12. The offset lifts it further, -8 - 5 = -13, and an unknown option is skipped without
    // showing as text. In the last case a byte equal to the closing bracket belongs to a character
    // and must not end the escape.
    const Case cases[] = {
        // One ruby character of 4 over a base of 32: centred at 16.
        {"centred", "\\R[" + kKan + "|a]", 8, 14, -8},
        {"size option", "\\R[" + kKan + "|size=12|a]", 12, 13, -12},
        {"offset option", "\\R[" + kKan + "|offset=5|bogus|a]", 8, 14, -13},
        {"bracket-valued trail byte in the base", "\\R[" + kDash + "|a]", 8, 14, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.text.format.fontHeight = 32;
        f.text.PushBack(c.input);
        f.text.Build();
        ASSERT_EQ(f.text.RubyGroups().size(), 1u);
        const auto& group = f.text.RubyGroups()[0];
        ASSERT_EQ(group.rubyChars.size(), 1u);
        ASSERT_EQ(group.baseChars.size(), 1u);
        EXPECT_EQ(group.rubyChars[0]->height, c.rubyHeight);
        EXPECT_EQ(group.rubyChars[0]->x, c.rubyX);
        EXPECT_EQ(group.rubyChars[0]->y, c.rubyY);
        EXPECT_TRUE(f.text.stBackQueue.empty());
    }
}

TEST(TextBuild, StopPointsRevealInSteps) {
    Fixture f;
    f.text.PushBack("A\\.B\\.C");
    f.text.Build();
    // A stop point is stored as the number of characters placed before it: 1 after A, 2 after B.
    EXPECT_EQ(f.text.StopPoints(), (std::vector<std::int32_t>{1, 2}));
    auto visible = [&] {
        int n = 0;
        for (std::size_t i = 0; i < f.text.Placed().size(); ++i) {
            n += f.text.IsHiddenByStop(i) ? 0 : 1;
        }
        return n;
    };
    // Until a stop point is chosen nothing is hidden.
    EXPECT_EQ(visible(), 3);
    EXPECT_EQ(f.text.NextStopPoint(), 0);
    EXPECT_EQ(visible(), 1);
    EXPECT_EQ(f.text.NextStopPoint(), 1);
    EXPECT_EQ(visible(), 2);
    EXPECT_FALSE(f.text.IsStopEnd());
    // With two stop points the index 2 means the end, where the whole text shows. One more step
    // wraps to 0, and a step back from 0 lands on 1, the last real stop point, not on the end.
    EXPECT_EQ(f.text.NextStopPoint(), 2);
    EXPECT_EQ(visible(), 3);
    EXPECT_TRUE(f.text.IsStopEnd());
    EXPECT_EQ(f.text.NextStopPoint(), 0);
    EXPECT_EQ(f.text.PrevStopPoint(), 1);
    // The index is held between -1, no stop chosen, and 2, the end.
    EXPECT_EQ(f.text.SetStopPoint(-7), -1);
    EXPECT_EQ(f.text.SetStopPoint(9), 2);
}

TEST(TextBuild, ClearEscapeAndPauses) {
    Fixture f;
    f.text.PushBack("ab\\dcd");
    f.text.Build();
    EXPECT_EQ(f.Placed(), "");
    EXPECT_EQ(f.released, 2);
    // The clear escape also ends the build, so the text after it waits for the next one. That
    // build starts again at the left edge, which puts d at 8.
    EXPECT_EQ(f.text.stBackQueue, "cd");
    f.text.Build();
    EXPECT_EQ(f.Placed(), "c|d");
    EXPECT_EQ(f.text.Placed()[1]->x, 8);

    Fixture g;
    g.text.PushBack("a\\w[500]b");
    g.text.Build();
    EXPECT_EQ(g.Placed(), "a");
    // The pause starts at 1000 and ends at 1500. A build at exactly 1500 still waits; 1501 is the
    // first that goes on.
    for (std::uint32_t t : {1200u, 1500u}) {
        g.now = t;
        g.text.Build();
        EXPECT_EQ(g.Placed(), "a");
    }
    g.now = 1501;
    g.text.Build();
    EXPECT_EQ(g.Placed(), "a|b");
}

// A pause lasts its time whatever the clock reads: near the top of the millisecond counter, where
// the end of the pause wraps past zero, and where it ends exactly at zero.
TEST(TextBuild, PausesLastTheirTimeAcrossTheClocksWrap) {
    // The first start crosses 0x80000000 after 256 ms, where a signed reading of the clock would
    // turn negative. The second wraps past zero after 256 ms. The third plus 500 (0x1F4) is
    // exactly zero, so a pause end of zero can't be taken to mean that no pause is set.
    for (std::uint32_t start : {0x7FFFFF00u, 0xFFFFFF00u, 0xFFFFFE0Cu}) {
        SCOPED_TRACE(start);
        Fixture g;
        g.now = start;
        g.text.PushBack("a\\w[500]b");
        g.text.Build();
        EXPECT_EQ(g.Placed(), "a");
        for (std::uint32_t later : {1u, 300u, 500u}) {
            g.now = start + later;
            g.text.Build();
            EXPECT_EQ(g.Placed(), "a") << later;
        }
        g.now = start + 501;
        g.text.Build();
        EXPECT_EQ(g.Placed(), "a|b");
    }
}

TEST(TextBuild, TimeBudgetSpreadsTheTextOverUpdates) {
    struct Case {
        int sliceMs;
        std::vector<std::size_t> placedAfterEachUpdate;
    };
    // At 1 ms a glyph a slice of 3 places three characters per build and the last build takes the
    // one left over. Zero and negative slices set no limit.
    const Case cases[] = {{3, {3, 6, 7}}, {1, {1, 2, 3}}, {0, {7, 7, 7}}, {-1, {7, 7, 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sliceMs);
        Fixture f;
        f.msPerGlyph = 1;
        f.text.format.plotSliceTime = c.sliceMs;
        f.text.PushBack("abcdefg");
        for (std::size_t expected : c.placedAfterEachUpdate) {
            f.text.Build();
            EXPECT_EQ(f.text.Placed().size(), expected);
        }
        // stText grows with the characters placed, not with those pushed: at 1 ms per build it
        // holds "abc" after three builds while the rest is still queued.
        EXPECT_EQ(f.text.stText, std::string("abcdefg").substr(0, c.placedAfterEachUpdate.back()));
    }
}

TEST(TextBuild, PopFrontAndPopBack) {
    struct Case {
        bool front;
        int n;
        bool result;
        std::string placed, queue;
        int released;
    };
    // Four bytes but three characters, so the cases can tell whether a pop counts bytes or
    // characters.
    const std::string queue = kKan + "cd";
    const Case cases[] = {
        {true, -1, false, "a|b", queue, 0},   {true, 0, true, "a|b", queue, 0},
        {true, 1, true, "b", queue, 1},       {true, 3, true, "", "cd", 2},
        {true, 10, true, "", "", 2},          {false, -1, false, "a|b", queue, 0},
        {false, 1, true, "a|b", kKan + "c", 0}, {false, 3, true, "a|b", "", 0},
        {false, 4, true, "a", "", 1},         {false, 10, true, "", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.front ? "front " : "back ") + std::to_string(c.n));
        Fixture f;
        // The pause splits the text in one build: a and b are placed and the rest stays queued.
        // PopFront takes placed characters first and then the queue, so 3 removes a, b and the
        // whole two-byte character. PopBack works from the other end, so 4 empties the queue and
        // then removes b. A count beyond the end removes everything and still succeeds; a negative
        // one changes nothing and fails.
        f.text.PushBack("ab\\w[9]" + queue);
        f.text.Build();
        ASSERT_EQ(f.text.stBackQueue, queue);
        EXPECT_EQ(c.front ? f.text.PopFront(c.n) : f.text.PopBack(c.n), c.result);
        EXPECT_EQ(f.Placed(), c.placed);
        EXPECT_EQ(f.text.stBackQueue, c.queue);
        // Only placed characters are released; those dropped from the queue never had a glyph.
        EXPECT_EQ(f.released, c.released);
        EXPECT_EQ(f.text.stText, "ab");
    }
}

TEST(TextBuild, VerticalForms) {
    struct Case {
        std::string ch;
        float rotation;
        int x, y;
    };
    // At height 16 the long vowel mark and the bracket are turned, the comma moves half a height
    // right and up, and the small kana shifts slightly. These shifts apply to the character alone:
    // the next one still starts at 16.
    const Case cases[] = {
        {kLong, 90.0f, 0, 0},
        {"(", 90.0f, 0, 0},
        {kComma, 0.0f, 8, -8},
        {kSmallA, 0.0f, 1, -2},
        {kKan, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.text.format.vertical = true;
        f.text.PushBack(c.ch + "a");
        f.text.Build();
        ASSERT_EQ(f.text.Placed().size(), 2u);
        EXPECT_EQ(f.text.Placed()[0]->rotation, c.rotation);
        EXPECT_EQ(f.text.Placed()[0]->x, c.x);
        EXPECT_EQ(f.text.Placed()[0]->y, c.y);
        // Columns advance by the font height whatever the glyph's height.
        EXPECT_EQ(f.text.Placed()[1]->y, 16);
    }
}

TEST(TextBuild, SettersHoldRangesAndSetTextKeepsTheSameText) {
    Fixture f;
    f.text.SetFontHeight(200);
    EXPECT_EQ(f.text.format.fontHeight, 127);
    f.text.SetFontHeight(0);
    EXPECT_EQ(f.text.format.fontHeight, 1);
    f.text.SetFontWeight(-3);
    EXPECT_EQ(f.text.format.fontWeight, 1);
    f.text.SetLineSpace(-3);
    EXPECT_EQ(f.text.format.lineSpace, 0);
    f.text.SetColorR(300);
    EXPECT_EQ(f.text.format.colorR, 255);
    // The setter writes the second colour along with the first, after holding the value to 0 to
    // 255.
    EXPECT_EQ(f.text.format.colorR2, 255);
    f.text.SetColorG(-4);
    EXPECT_EQ(f.text.format.colorG2, 0);
    f.text.SetFontFaceName("");
    EXPECT_EQ(f.text.stFontFaceName, Mise::kDefaultFontFace);

    f.text.format.plotCharPerFrame = 5;
    EXPECT_TRUE(f.text.SetText("xy"));
    f.text.Build();
    // The 5 set above doesn't survive SetText and the build, so a per-frame limit has to be set
    // again after new text.
    EXPECT_EQ(f.text.format.plotCharPerFrame, -1);
    EXPECT_EQ(std::string(f.text.format.faceName.data()), Mise::kDefaultFontFace);
    // The same text again is refused and the characters already placed stay, so a caller may set
    // it on every update without restarting the typewriter.
    EXPECT_FALSE(f.text.SetText("xy"));
    EXPECT_EQ(f.Placed(), "x|y");
    EXPECT_EQ(TextBuild::CharacterBytes(""), 0);
    EXPECT_EQ(TextBuild::CharacterBytes(kSo), 2);
    // A lead byte with nothing after it counts as one byte, so the length never runs past the end
    // of the string.
    EXPECT_EQ(TextBuild::CharacterBytes(kSo.substr(0, 1)), 1);
}

} // namespace
