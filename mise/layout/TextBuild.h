#pragma once
// The typewriter behind a text layout: text waits in a back queue, and each update takes
// characters from its front, interprets the backslash markup and places every visible character
// at a text cursor, until the queue is empty, a pause begins or the update's time is spent.
// Where glyphs come from and how they are drawn belongs to the layout; this part only needs each
// glyph's size. Text is CP932 bytes: a character is one byte, or two after a lead byte.
#include "mise/graphics/Sprite.h"
#include "mise/layout/StringLayoutProperty.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {

struct TextureContainer;

// One placed character.
struct CharactorSprite {
    std::int32_t x = 0, y = 0; // top-left corner relative to the text origin
    std::int32_t serial = 0;   // placement order
    std::int32_t width = 0, height = 0;
    float rotation = 0.0f; // degrees: 0, or 90 for the vertical forms
    std::int32_t byteCount = 0; // 0 for bitmap-font glyphs
    bool isRuby = false;
    float scaleX = 1.0f, scaleY = 1.0f;
    bool isBitmapFont = false;
    std::string text; // the character's bytes
    Sprite sprite;    // its glyph's texture and source rectangle
    // The atlas the glyph lives in; empty for bitmap-font glyphs.
    std::shared_ptr<TextureContainer> container;
};
using CharactorSpritePtr = std::shared_ptr<CharactorSprite>;

// The look of the text is the base part; `format` names it where the build reads it.
class TextBuild : public StringLayoutProperty {
public:
    struct Glyph {
        std::int32_t width = 0, height = 0;
        bool isBitmapFont = false;
        Sprite sprite{};
        std::shared_ptr<TextureContainer> container{};
        // Asking again in the same look gives this very glyph (it is kept in a cache), so a
        // layout of the same text again would place the same thing.
        bool repeatable = false;
    };
    // Finds the glyph of one character in the given look; nothing when none can be had.
    using GlyphSource = std::function<std::optional<Glyph>(
        std::string_view character, const StringLayoutProperty& format, bool useCache,
        bool useBitmapFonts)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<std::uint32_t()>;
    // Called for each placed character that leaves the list, so its glyph storage can go.
    using ReleaseHook = std::function<void(CharactorSprite&)>;

    struct RubyGroup {
        std::deque<CharactorSpritePtr> rubyChars;
        std::deque<CharactorSpritePtr> baseChars;
        std::int32_t offset = 0;
    };

    TextBuild(GlyphSource glyphs, Clock clock, ReleaseHook release = {});
    // format refers to the object itself.
    TextBuild(const TextBuild&) = delete;
    TextBuild& operator=(const TextBuild&) = delete;

    // Byte length of the character at the front of text: 0 for empty text, 2 after a lead byte
    // (1 when the text ends there).
    static int CharacterBytes(std::string_view text);

    // The text build of one update, then the ruby positions. Returns 0.
    int Build();
    // Whether a pause of the markup is still running: the next Build changes nothing.
    bool Waiting() const { return Paused(m_clock()); }
    // The serial the next placed character gets.
    std::int32_t NextSerial() const { return m_serial; }
    // Called after every relayout, once the placed characters are gone.
    void OnRelayout(std::function<void()> hook) { m_relayoutHook = std::move(hook); }
    // Called instead of a relayout when the placed characters are already what laying out
    // stText again would place; it does what the relayout would have done besides, and may
    // refuse (false), and then the relayout runs.
    void OnKeepLayout(std::function<bool()> hook) { m_keepHook = std::move(hook); }
    // Lays out stText and the queue again at the next Build.
    void Rebuild() { m_rebuild = true; }
    // Whether the placed characters are what laying out stText again from scratch would give,
    // so far (during a build) or as a whole (between builds).
    bool LayoutMatchesText() const { return m_matchesText; }
    // Something outside the build changed the placed characters or where their glyphs come
    // from: the next rebuild lays the text out again.
    void ForgetLayoutMatch() { m_matchesText = false; }

    void PushBack(std::string_view text) { stBackQueue.append(text); }
    void Clear();
    // False, changing nothing, when text is what has been shown already.
    bool SetText(std::string_view text);
    // Remove n characters: placed ones first then the queue's front, or the queue's end first
    // then placed ones. False for a negative n; more than there is removes everything.
    bool PopFront(int n);
    bool PopBack(int n);

    bool IsStopEnd() const;
    int NextStopPoint();
    int PrevStopPoint();
    int SetStopPoint(int n);
    // Whether the placed character at index stays hidden behind the current stop point.
    bool IsHiddenByStop(std::size_t index) const;

    // Setters that hold values to their ranges.
    void SetFontFaceName(std::string_view name);
    void SetFontHeight(std::int32_t v);
    void SetFontWeight(std::int32_t v);
    void SetLineSpace(std::int32_t v);
    void SetColorR(std::int32_t v);
    void SetColorG(std::int32_t v);
    void SetColorB(std::int32_t v);
    static std::int32_t ColorByte(std::int32_t v);

    std::int32_t CursorX() const { return m_cursorX; }
    std::int32_t CursorY() const { return m_cursorY; }
    std::int32_t TextAreaWidth() const { return m_textAreaWidth; }
    std::int32_t TextAreaHeight() const;
    std::int32_t MaxCursorY() const { return m_maxCursorY; }
    // A copy shows the same area as its source until it lays its text out.
    void CopyTextArea(const TextBuild& other) {
        m_textAreaWidth = other.m_textAreaWidth;
        m_maxCursorY = other.m_maxCursorY;
    }
    std::size_t QueueCount() const { return stBackQueue.size(); }
    const std::deque<CharactorSpritePtr>& Placed() const { return m_placed; }
    // The list for a change made outside the build.
    std::deque<CharactorSpritePtr>& ChangePlaced() {
        m_matchesText = false;
        ++m_placedVersion;
        return m_placed;
    }
    // Grows whenever a character is placed or removed, or a placed one moves or changes.
    std::uint64_t PlacedVersion() const { return m_placedVersion; }
    const std::deque<RubyGroup>& RubyGroups() const { return m_rubyGroups; }
    const std::vector<std::int32_t>& StopPoints() const { return m_stopPoints; }
    int StopIndex() const { return m_stopIndex; }
    const StringLayoutProperty& Current() const { return m_current; }

    StringLayoutProperty& format = *this;
    std::string stText;
    std::string stBackQueue;
    std::string stFontFaceName = kDefaultFontFace;
    std::int32_t ruby_weight = 0;
    std::int32_t ruby_size = -1; // negative: a quarter of the font height, at least 8
    bool ruby_edge = false;
    std::int32_t ruby_offset = 0;

private:
    // What one step of the build takes from the queue's front.
    struct Step {
        std::string place;       // characters to place; may be empty
        std::size_t consumed = 0; // bytes removed from the front afterwards
        bool endUpdate = false;
        // A ruby put its base text back at the front; the base characters count from the next step.
        bool requeued = false;
    };
    Step Interpret();
    bool Ruby(std::size_t escapeEnd);
    bool PlaceCharacter(std::string_view character, bool advance, bool useCache,
                        bool useBitmapFonts);
    void AdvanceCursor(std::int32_t w, std::int32_t h);
    void NewLine();
    void TabStop(std::int32_t& coordinate) const;
    void Relayout();
    // At a rebuild: whether the relayout can be left out, the placed characters kept.
    bool KeepLayout();
    // What the placed characters were laid out with is what a relayout would now use.
    bool SameInputs() const;
    void ReleaseAll();
    void PlaceRubies();
    bool Paused(std::uint32_t now) const;

    GlyphSource m_glyphs;
    Clock m_clock;
    ReleaseHook m_release;
    std::function<void()> m_relayoutHook;
    std::function<bool()> m_keepHook;
    StringLayoutProperty m_current;
    std::deque<CharactorSpritePtr> m_placed;
    std::deque<RubyGroup> m_rubyGroups;
    std::int32_t m_rubyPending = 0;
    std::int32_t m_serial = 0;
    std::int32_t m_cursorX = 0, m_cursorY = 0;
    std::int32_t m_textAreaWidth = 0, m_maxCursorY = 0;
    std::int32_t m_lineHeight = 16, m_columnWidth = 16;
    bool m_rebuild = false;
    // What the placed characters were laid out from when they match stText (see
    // LayoutMatchesText): the look and the ruby settings.
    bool m_matchesText = false;
    StringLayoutProperty m_matchedLook;
    std::int32_t m_matchedRuby[4] = {};
    std::string m_matchedText;
    std::uint64_t m_placedVersion = 0;
    std::vector<std::int32_t> m_stopPoints;
    int m_stopIndex = -1;
    std::uint32_t m_waitUntil = 0;
    bool m_waiting = false; // apart from the time, which may be any reading of the clock, 0 too
};

} // namespace Mise
