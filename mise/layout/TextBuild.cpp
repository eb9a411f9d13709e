/*
 * Turns queued CP932 text with backslash markup into positioned character sprites. Build takes
 * text from the front of stBackQueue: Interpret carries out escapes, PlaceCharacter puts
 * characters at the shared cursor, and PlaceRubies lines up ruby text once its base is placed.
 * What has been typed out goes to stText, from which Relayout refills the queue when everything
 * must be laid out again. format holds the lasting look, m_current the working copy that ruby text
 * changes for a moment. m_matchesText records whether the placed characters are what laying out
 * stText would give, which lets KeepLayout avoid that work.
 */
#include "mise/layout/TextBuild.h"

#include "port/os/CodePage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace Mise {

namespace {

// Numbers from markup and glyph sizes can be as large as the text says; positions stay in range.
std::int32_t Clamp32(std::int64_t v) {
    // This helps only if the sum was formed in 64 bits, so callers widen an operand before they
    // add or multiply.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Unsigned decimal digits from pos up to the first other byte; an empty run reads 0.
std::int32_t ReadNumber(std::string_view s, std::size_t& pos) {
    std::int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Limiting at each digit keeps v * 10 + 9 far inside 64 bits however long the run is.
        // "99999999999" reads 2147483647, and its digits are still consumed to the last.
        v = std::min<std::int64_t>(v * 10 + (s[pos] - '0'), std::numeric_limits<std::int32_t>::max());
        ++pos;
    }
    return static_cast<std::int32_t>(v);
}

// "[n]" or "[n,n,n]" at pos; nothing when a bracket or comma is missing.
std::optional<std::vector<std::int32_t>> ReadNumbers(std::string_view s, std::size_t pos,
                                                    int count, std::size_t& end) {
    // end is written only on success, so a caller may not use it after a failure. In "\s[24]"
    // reading starts at 2 and end becomes 6, one past the bracket. An empty place counts as 0, as
    // in "[255,,0]"; a minus sign is no digit, so "[-5]" fails.
    if (pos >= s.size() || s[pos] != '[') {
        return std::nullopt;
    }
    ++pos;
    std::vector<std::int32_t> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(ReadNumber(s, pos));
        const char want = i + 1 < count ? ',' : ']';
        if (pos >= s.size() || s[pos] != want) {
            return std::nullopt;
        }
        ++pos;
    }
    end = pos;
    return values;
}

// The byte offsets at which the characters of text begin.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        starts.push_back(i);
        // The step is at least 1 because the rest is not empty here, so the loop ends. A one-byte,
        // a two-byte and a one-byte character give 0, 1, 3.
        i += static_cast<std::size_t>(TextBuild::CharacterBytes(text.substr(i)));
    }
    return starts;
}

// Splits on '|' between whole characters: a trail byte may have that value.
std::vector<std::string> SplitSegments(std::string_view text) {
    // Starting with one segment means that even empty text gives one, so Ruby can call front()
    // unchecked. "a|b|" gives "a", "b" and an empty third.
    std::vector<std::string> segments(1);
    for (std::size_t i = 0; i < text.size();) {
        const auto n = static_cast<std::size_t>(TextBuild::CharacterBytes(text.substr(i)));
        if (n == 1 && text[i] == '|') {
            segments.emplace_back();
        } else {
            segments.back().append(text.substr(i, n));
        }
        i += n;
    }
    return segments;
}

// Compares whole characters, so a one-byte entry does not match the trail byte of a two-byte
// character.
template <std::size_t N>
bool OneOf(std::string_view ch, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), ch) != set.end();
}

// Characters turned upright in vertical text (CP932).
constexpr std::array<std::string_view, 25> kRotated = {
    "\x81\x5B", "\x81\x7C", "\x81\x81", "\x3D",     "\x81\xAA", "\x81\xAB", "\x81\xA9",
    "\x81\xA8", "\x81\x83", "\x81\x84", "\x3C",     "\x3E",     "\x81\x75", "\x81\x76",
    "\x5B",     "\x5D",     "\x81\x77", "\x81\x78", "\x81\x69", "\x81\x6A", "\x28",
    "\x29",     "\x81\x63", "\x81\x5C", "\x81\x60"};
// The ideographic comma and full stop.
constexpr std::array<std::string_view, 2> kCommaStop = {"\x81\x41", "\x81\x42"};
constexpr std::string_view kOpenQuote = "\x81\x67";
constexpr std::string_view kCloseQuote = "\x81\x68";
// Small kana.
constexpr std::array<std::string_view, 19> kSmallKana = {
    "\x82\x9F", "\x82\xA1", "\x82\xA3", "\x82\xA5", "\x82\xA7", "\x83\x40", "\x83\x42",
    "\x83\x44", "\x83\x46", "\x83\x48", "\x83\x95", "\x82\xC1", "\x83\x62", "\x82\xE1",
    "\x83\x83", "\x82\xE3", "\x83\x85", "\x82\xE5", "\x83\x87"};

} // namespace

// The glyph source and the clock are called without a test and must be callable; the release hook
// is tested before each call and may be empty.
TextBuild::TextBuild(GlyphSource glyphs, Clock clock, ReleaseHook release)
    : m_glyphs(std::move(glyphs)), m_clock(std::move(clock)), m_release(std::move(release)) {}

int TextBuild::CharacterBytes(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const bool lead = port::os::IsLeadByte(static_cast<unsigned char>(text[0]),
                                           port::os::LeadBytes::Cp932);
    // A lead byte with nothing after it counts as one byte, so loops over text still advance.
    // Build recognises that case separately and waits for the other half.
    return lead && text.size() >= 2 ? 2 : 1;
}

// Compared as a wrapping tick counter is: a pause set near the top of the clock ends past zero.
bool TextBuild::Paused(std::uint32_t now) const {
    // With m_waitUntil at 100, a clock of 90 gives 10 and one of 100 gives 0, both still paused;
    // 101 gives -1 and ends the pause. The signed difference stays right across the wrap.
    return m_waiting && std::int32_t(m_waitUntil - now) >= 0;
}

// One update: settles whether the placed characters can stay, then types out the queue until it is
// empty, a pause begins, the time slice is used up or half a character is left.
int TextBuild::Build() {
    const std::uint32_t now = m_clock();
    // A pause holds back everything, including a requested rebuild and changes to the look.
    if (Paused(now)) {
        return 0;
    }
    m_waiting = false;
    // Zeroing first removes the tail of a longer earlier name, which would otherwise make equal
    // names compare unequal. A name of 40 bytes keeps 31, and the zero after them ends it.
    format.faceName.fill(0);
    std::memcpy(format.faceName.data(), stFontFaceName.data(),
                std::min<std::size_t>(31, stFontFaceName.size()));
    // Kept as the layouts have always done: the field bounds nothing and reads -1 after an update.
    format.plotCharPerFrame = -1;
    m_current = format;
    // A rebuild keeps the layout if nothing it depends on has changed. Without a rebuild the
    // placed characters stay in any case, but new text in a changed look means that laying out
    // stText anew would give something else, so the match is given up.
    if (m_rebuild) {
        m_rebuild = false;
        if (!KeepLayout()) {
            Relayout();
        }
    } else if (m_matchesText && !stBackQueue.empty() && !SameInputs()) {
        m_matchesText = false;
    }
    // The text this build lays out must come back unchanged in stText for the placed
    // characters to stay what a relayout of stText would give.
    const std::size_t textBefore = stText.size();
    // Taken after a possible Relayout, so it also holds the old text that was put back into the
    // queue.
    const std::string input = m_matchesText ? stBackQueue : std::string();
    const std::uint32_t start = m_clock();
    while (!stBackQueue.empty() && !m_waiting) {
        // Tested before each character; what is left stays queued for the next update. The
        // unsigned difference is right across a clock wrap.
        if (format.plotSliceTime > 0 &&
            m_clock() - start >= static_cast<std::uint32_t>(format.plotSliceTime)) {
            break;
        }
        Step step;
        if (stBackQueue[0] == '\\') {
            step = Interpret();
            // "\d" has already set the queue and the match flag itself, so the bookkeeping below
            // must not run.
            if (step.endUpdate) {
                return 0;
            }
        } else {
            const auto n = static_cast<std::size_t>(CharacterBytes(stBackQueue));
            if (n == 1 && port::os::IsLeadByte(static_cast<unsigned char>(stBackQueue[0]),
                                               port::os::LeadBytes::Cp932)) {
                // The trail byte has not been pushed yet: the character waits for it.
                break;
            }
            step.place = stBackQueue.substr(0, n);
            step.consumed = n;
        }
        bool appended = false;
        if (!step.place.empty()) {
            const std::size_t before = m_placed.size();
            PlaceCharacter(step.place, true, true, true);
            // The list's size is compared because PlaceCharacter also returns true for tabs and
            // line breaks, which add no sprite.
            appended = m_placed.size() > before;
        }
        // Ruby has rewritten the queue and stText already; erasing here would eat the base text.
        if (step.requeued) {
            continue;
        }
        // Ruby has written the base text to stText inside the escape, so its characters are only
        // linked to their group here. For "\R[AB|x]C", A and B go to the group, and C is the first
        // to be appended to stText.
        if (m_rubyPending > 0 && !m_rubyGroups.empty()) {
            if (appended) {
                m_rubyGroups.back().baseChars.push_back(m_placed.back());
            }
            --m_rubyPending;
        } else {
            stText += step.place;
        }
        stBackQueue.erase(0, step.consumed);
    }
    if (m_matchesText) {
        // The match holds only if the whole queue came through byte for byte. "\c[1,2,3]A" is 10
        // bytes but adds just "A" to stText, so the match ends: a relayout would no longer see the
        // colour change.
        m_matchesText = stBackQueue.empty() && !m_waiting &&
                        stText.size() == textBefore + input.size() &&
                        stText.compare(textBefore, std::string::npos, input) == 0;
        // With no input, stText may still have been written from outside; taking it over here
        // would hide that change from KeepLayout.
        if (m_matchesText && !input.empty()) {
            m_matchedText = stText;
        }
    }
    PlaceRubies();
    return 0;
}

// Carries out the escape at the front of the queue and tells Build how many bytes to erase and
// which character, if any, to place. Look changes go to m_current for the rest of this update and
// to format so that later updates keep them.
TextBuild::Step TextBuild::Interpret() {
    Step step;
    const std::string_view q = stBackQueue;
    // A malformed or unknown escape drops only its backslash, so the rest shows once as text.
    step.consumed = 1;
    // A backslash at the very end is dropped at once, not held for more text, so an escape has to
    // be pushed whole.
    if (q.size() < 2) {
        return step;
    }
    std::size_t end = 0;
    switch (q[1]) {
    case 'c':
        if (auto v = ReadNumbers(q, 2, 3, end)) {
            format.colorR = m_current.colorR = ColorByte((*v)[0]);
            format.colorG = m_current.colorG = ColorByte((*v)[1]);
            format.colorB = m_current.colorB = ColorByte((*v)[2]);
            step.consumed = end;
        }
        break;
    case 'C':
        if (auto v = ReadNumbers(q, 2, 3, end)) {
            format.baseR = m_current.baseR = ColorByte((*v)[0]);
            format.baseG = m_current.baseG = ColorByte((*v)[1]);
            format.baseB = m_current.baseB = ColorByte((*v)[2]);
            step.consumed = end;
        }
        break;
    case 's':
        if (auto v = ReadNumbers(q, 2, 1, end)) {
            // 0 is possible here, unlike through SetFontHeight; TabStop allows for it.
            format.fontHeight = m_current.fontHeight = (*v)[0];
            step.consumed = end;
        }
        break;
    case 'w':
        if (auto v = ReadNumbers(q, 2, 1, end)) {
            // The number is read at most INT32_MAX: half the clock's range, the most a wrapping
            // comparison can tell apart.
            m_waitUntil = m_clock() + static_cast<std::uint32_t>((*v)[0]);
            m_waiting = true;
            step.consumed = end;
        }
        break;
    case 't':
        if (auto v = ReadNumbers(q, 2, 1, end)) {
            // An absolute position in half font heights: "\t[10]" at height 16 puts the cursor at
            // 80.
            m_cursorX = Clamp32(std::int64_t{(*v)[0]} * m_current.fontHeight / 2);
            step.consumed = end;
        } else {
            TabStop(m_cursorX);
            step.consumed = 2;
        }
        break;
    case 'n':
        step.place.assign(1, '\n');
        step.consumed = 2;
        // Ends the ruby base, so that the line break goes to stText and not to the group.
        m_rubyPending = 0;
        break;
    case 'd': {
        // Taken out of the queue itself: q views the queue, which is cleared below.
        stBackQueue.erase(0, 2);
        std::string rest = std::move(stBackQueue);
        // Relayout puts stText and the queue back together, so both must be empty before it runs,
        // and the rest is restored only afterwards. The stop points go as well, since they count
        // characters that are about to be released.
        stText.clear();
        stBackQueue.clear();
        m_stopPoints.clear();
        m_stopIndex = -1;
        Relayout();
        // Has to follow Relayout, which sets the flag.
        m_matchesText = false;
        stBackQueue = std::move(rest);
        m_rubyPending = 0;
        step.consumed = 0;
        step.endUpdate = true;
        break;
    }
    case '.':
        // Stores how many sprites come before the stop, ruby ones included. In "AB\.CD" the point
        // is 2: while it is the current stop, A and B show and C and D are hidden.
        m_stopPoints.push_back(static_cast<std::int32_t>(m_placed.size()));
        step.consumed = 2;
        break;
    case 'R':
        // On failure Ruby has changed nothing, and the escape is treated as malformed. On success
        // the queue that q views has been replaced, so q must not be read again.
        if (q.size() > 2 && q[2] == '[' && Ruby(3)) {
            step.consumed = 0;
            step.requeued = true;
        }
        break;
    default:
        break;
    }
    return step;
}

// Takes apart "\R[base|options|ruby]", places the ruby characters and puts the base back at the
// front of the queue for Build. "\R[AB|size=8|x]" gives base AB, ruby x and a ruby height of 8; a
// single segment is a base without ruby.
bool TextBuild::Ruby(std::size_t contentStart) {
    const std::string_view q = stBackQueue;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = contentStart; i < q.size();) {
        const auto n = static_cast<std::size_t>(CharacterBytes(q.substr(i)));
        // Walking by whole characters keeps a trail byte with the value of ']' from ending the
        // escape.
        if (n == 1 && q[i] == ']') {
            close = i;
            break;
        }
        i += n;
    }
    if (close == std::string_view::npos) {
        return false;
    }
    const std::vector<std::string> segments = SplitSegments(q.substr(contentStart, close - contentStart));
    const std::string base = segments.front();
    const std::string ruby = segments.size() >= 2 ? segments.back() : std::string();

    // The ruby look is set in m_current alone and undone before returning, so the base characters
    // that Build places next get the normal look.
    const StringLayoutProperty saved = m_current;
    m_current.addEdge = ruby_edge;
    m_current.scaleX = m_current.scaleY = 1.0f;
    // With a negative ruby_size, a font height of 40 gives 10, and one of 24 gives 6, raised to 8.
    m_current.fontHeight = ruby_size >= 0 ? ruby_size : std::max(8, m_current.fontHeight / 4);
    m_current.fontWeight = ruby_weight;
    m_current.sharpEdge = true;
    m_rubyGroups.emplace_back();
    // The reference stays valid because no other group is added before the function returns.
    RubyGroup& group = m_rubyGroups.back();
    group.offset = ruby_offset;
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        const std::string_view opt = segments[i];
        auto number = [&](std::string_view key, std::int32_t& out) {
            if (opt.substr(0, key.size()) != key) {
                return false;
            }
            std::size_t pos = key.size();
            // A key without digits still matches and sets 0; as numbers are unsigned, "offset=-2"
            // does too.
            out = ReadNumber(opt, pos);
            return true;
        };
        if (number("size=", m_current.fontHeight) || number("offset=", group.offset) ||
            number("weight=", m_current.fontWeight)) {
            continue;
        }
        if (opt.substr(0, 6) == "scale=") {
            float f = 0.0f;
            const auto digits = opt.substr(6);
            // An unreadable scale leaves the 1 set above.
            if (std::from_chars(digits.data(), digits.data() + digits.size(), f).ec == std::errc()) {
                m_current.scaleX = m_current.scaleY = f;
            }
        }
    }

    // Built in a new string because q still views the old queue.
    std::string queue = base;
    queue.append(q.substr(close + 1));
    stBackQueue = std::move(queue);
    for (const std::size_t at : CharacterStarts(ruby)) {
        const std::string_view ch =
            std::string_view(ruby).substr(at, static_cast<std::size_t>(CharacterBytes(std::string_view(ruby).substr(at))));
        const std::size_t before = m_placed.size();
        // The cursor does not advance, so the base starts where the ruby did. These positions are
        // provisional until PlaceRubies, which needs the base characters first.
        PlaceCharacter(ch, false, false, false);
        if (m_placed.size() > before) {
            m_placed.back()->isRuby = true;
            group.rubyChars.push_back(m_placed.back());
        }
    }
    // Tells Build how many of the next characters belong to the group just made.
    m_rubyPending = static_cast<std::int32_t>(CharacterStarts(base).size());
    m_current = saved;
    stText += "\\R[" + base + "|" + ruby + "]";
    return true;
}

// Returns false only when there is no glyph; a tab or line break returns true but adds no sprite.
bool TextBuild::PlaceCharacter(std::string_view ch, bool advance, bool useCache,
                               bool useBitmapFonts) {
    if (ch == "\t") {
        // A tab runs along the writing direction, which is down in vertical text.
        TabStop(m_current.vertical ? m_cursorY : m_cursorX);
        return true;
    }
    if (ch == "\n") {
        NewLine();
        return true;
    }
    std::optional<Glyph> glyph = m_glyphs(ch, m_current, useCache, useBitmapFonts);
    // A missing or unrepeatable glyph might come out differently next time, so the layout can no
    // longer stand in for a new one.
    if (!glyph || !glyph->repeatable) {
        m_matchesText = false;
    }
    if (!glyph) {
        return false;
    }
    auto sprite = std::make_shared<CharactorSprite>();
    sprite->x = m_cursorX;
    sprite->y = m_cursorY;
    sprite->width = glyph->width;
    sprite->height = glyph->height;
    sprite->serial = m_serial++;
    sprite->scaleX = m_current.scaleX;
    sprite->scaleY = m_current.scaleY;
    sprite->isBitmapFont = glyph->isBitmapFont;
    sprite->byteCount = glyph->isBitmapFont ? 0 : static_cast<std::int32_t>(ch.size());
    sprite->text.assign(ch);
    sprite->sprite = std::move(glyph->sprite);
    sprite->container = std::move(glyph->container);
    // Only the sprite is shifted, not the cursor, so the spacing of the following characters stays
    // even. For a 20 by 20 glyph a comma moves 10 right and 10 up, small kana 2 right and 3 up.
    // Bitmap glyphs stay as they are.
    if (m_current.vertical && !glyph->isBitmapFont) {
        const std::int64_t w = glyph->width, h = glyph->height;
        if (OneOf(ch, kRotated)) {
            sprite->rotation = 90.0f;
        } else if (OneOf(ch, kCommaStop)) {
            sprite->x = Clamp32(sprite->x + w * 50 / 100);
            sprite->y = Clamp32(sprite->y + h * -50 / 100);
        } else if (ch == kOpenQuote) {
            sprite->y = Clamp32(sprite->y + h * 45 / 100);
        } else if (ch == kCloseQuote) {
            sprite->y = Clamp32(sprite->y + h * 20 / 100);
        } else if (OneOf(ch, kSmallKana)) {
            sprite->x = Clamp32(sprite->x + w * 10 / 100);
            sprite->y = Clamp32(sprite->y + h * -15 / 100);
        }
    }
    m_placed.push_back(std::move(sprite));
    // Counts up whenever the placed list or the ruby positions change, so a remembered value shows
    // whether something made from them is out of date.
    ++m_placedVersion;
    if (advance) {
        AdvanceCursor(glyph->width, glyph->height);
    }
    return true;
}

void TextBuild::AdvanceCursor(std::int32_t w, std::int32_t h) {
    if (m_current.vertical) {
        // Vertical text steps by the font height, whatever the glyph measures; horizontal text
        // steps by the glyph's width.
        m_cursorY = Clamp32(std::int64_t{m_cursorY} + m_current.fontHeight + m_current.charactorSpace);
    } else {
        m_cursorX = Clamp32(std::int64_t{m_cursorX} + w + m_current.charactorSpace);
    }
    // Must come before a possible NewLine, which moves on by these maxima.
    m_lineHeight = std::max(m_lineHeight, h);
    m_columnWidth = std::max(m_columnWidth, w);
    const std::int32_t along = m_current.vertical ? m_cursorY : m_cursorX;
    // The break comes after the character that reaches the limit. With 16-pixel glyphs, no extra
    // space and a limit of 100, the seventh takes the cursor to 112 and still stands on the old
    // line.
    if (m_current.wordBreakWidth >= 0 && along >= m_current.wordBreakWidth) {
        NewLine();
    }
    // Vertical columns run to the left, below zero, hence the absolute value.
    m_textAreaWidth = std::max<std::int32_t>(m_textAreaWidth, Clamp32(std::abs(std::int64_t{m_cursorX})));
    m_maxCursorY = std::max(m_maxCursorY, m_cursorY);
}

void TextBuild::NewLine() {
    m_rubyPending = 0;
    if (m_current.vertical) {
        m_cursorX = Clamp32(std::int64_t{m_cursorX} - m_current.lineSpace - m_columnWidth);
        m_cursorY = 0;
    } else {
        m_cursorY = Clamp32(std::int64_t{m_cursorY} + m_current.lineSpace + m_lineHeight);
        m_cursorX = 0;
    }
    // Starting from the font height gives a line without characters its height too.
    m_lineHeight = m_columnWidth = m_current.fontHeight;
    m_textAreaWidth = std::max<std::int32_t>(m_textAreaWidth, Clamp32(std::abs(std::int64_t{m_cursorX})));
    m_maxCursorY = std::max(m_maxCursorY, m_cursorY);
}

void TextBuild::TabStop(std::int32_t& coordinate) const {
    // A zero font height gives a tab stop of no width: the cursor stays.
    const std::int64_t stop = std::int64_t{4} * m_current.fontHeight;
    if (stop <= 0) {
        return;
    }
    // Goes to the next multiple of four font heights. At height 16 the stop is 64: 70 becomes 128,
    // and 64, already on a stop, becomes 128 as well.
    coordinate = Clamp32(coordinate - coordinate % stop + stop);
}

// The hook sees each sprite while the list still holds it. The groups share ownership of the
// sprites, so they have to be emptied too.
void TextBuild::ReleaseAll() {
    for (const CharactorSpritePtr& c : m_placed) {
        if (m_release) {
            m_release(*c);
        }
    }
    m_placed.clear();
    ++m_placedVersion;
    // The ruby escapes kept in stText make their groups again.
    m_rubyGroups.clear();
    m_rubyPending = 0;
}

// Places nothing itself: with "AB" typed out and "C" waiting, the queue becomes "ABC" and Build's
// loop lays it out from the origin.
void TextBuild::Relayout() {
    stBackQueue = stText + stBackQueue;
    stText.clear();
    m_lineHeight = m_columnWidth = format.fontHeight;
    m_cursorX = m_cursorY = 0;
    m_textAreaWidth = m_maxCursorY = 0;
    ReleaseAll();
    // Nothing placed is what no text gives.
    m_matchesText = true;
    // Recorded before any markup in the queue can change format, since a later relayout would
    // start from the look it finds then.
    m_matchedLook = format;
    m_matchedRuby[0] = ruby_weight;
    m_matchedRuby[1] = ruby_size;
    m_matchedRuby[2] = ruby_edge ? 1 : 0;
    m_matchedRuby[3] = ruby_offset;
    m_matchedText.clear();
    if (m_relayoutHook) {
        m_relayoutHook();
    }
}

// A new setting that affects the layout must be recorded in Relayout and compared here, or
// KeepLayout would keep characters laid out under the old value. Fields of format are covered by
// its equality.
bool TextBuild::SameInputs() const {
    return format == m_matchedLook && ruby_weight == m_matchedRuby[0] &&
           ruby_size == m_matchedRuby[1] && (ruby_edge ? 1 : 0) == m_matchedRuby[2] &&
           ruby_offset == m_matchedRuby[3];
}

// Stands in for Relayout when that would give the same characters. The queue is left alone, and
// Build goes on typing it out after the ones kept.
bool TextBuild::KeepLayout() {
    if (!m_matchesText || !m_keepHook || !SameInputs() || stText != m_matchedText) {
        return false;
    }
    // The flag is tested again because the hook may have caused a change that clears it.
    if (!m_keepHook() || !m_matchesText) {
        return false;
    }
    // The numbers a new layout would have given them.
    for (const CharactorSpritePtr& c : m_placed) {
        c->serial = m_serial++;
    }
    return true;
}

// Spreads each group's ruby over its base. The sprites of a group that lacks either side stay
// where they were placed.
void TextBuild::PlaceRubies() {
    for (RubyGroup& g : m_rubyGroups) {
        if (g.rubyChars.empty() || g.baseChars.empty()) {
            continue;
        }
        ++m_placedVersion;
        const CharactorSprite& first = *g.baseChars.front();
        const CharactorSprite& last = *g.baseChars.back();
        const CharactorSprite& r = *g.rubyChars.front();
        const std::int64_t n = static_cast<std::int64_t>(g.rubyChars.size());
        if (!format.vertical) {
            // start and end are the left edges that centre a ruby character on the first and on
            // the last base character.
            std::int64_t start = std::int64_t{first.x} + first.width / 2 - r.width / 2;
            std::int64_t end = std::int64_t{last.x} + last.width / 2 - r.width / 2;
            const std::int64_t y0 = std::int64_t{first.y} - g.offset;
            // Too tight a span is widened about its centre. Two 16-wide base characters at 0 and
            // 16 with four 8-wide ruby characters and ruby_size 8 give start 4 and end 20; 16 / 4
            // is below 8, so they become -4 and 28, and the ruby lands at -4, 7, 17 and 28.
            if ((end - start) / n < ruby_size) {
                const std::int64_t centre = (start + end) / 2;
                const std::int64_t half = std::int64_t{ruby_size} * n / 2;
                start = centre - half;
                end = centre + half;
            }
            for (std::int64_t i = 0; i < n; ++i) {
                CharactorSprite& c = *g.rubyChars[static_cast<std::size_t>(i)];
                // A single character takes start, which also avoids dividing by n - 1 = 0.
                c.x = Clamp32(n == 1 ? start : (n - 1 - i) * start / (n - 1) + i * end / (n - 1));
                c.y = Clamp32(y0 - c.height);
            }
        } else {
            float startY = static_cast<float>(first.y) + static_cast<float>(first.height) * 0.5f -
                           static_cast<float>(r.height) * 0.5f;
            float endY = static_cast<float>(last.y) + static_cast<float>(last.height) * 0.5f -
                         static_cast<float>(r.height) * 0.5f;
            // Vertical ruby stands to the right of its base, half a base width closer when
            // alignment is 1.
            std::int64_t x = std::int64_t{first.x} + first.width + g.offset;
            if (format.alignment == 1) {
                x -= first.width / 2;
            }
            const float nf = static_cast<float>(n);
            if (n >= 2) {
                const float spacing = (endY - startY) / nf;
                // Two or three characters need 80 percent of ruby_size each, more need 105. With
                // two, a ruby_size of 10 and a span from 10 to 20, the spacing 5 is below 8, so
                // the span becomes 7 to 23.
                const float limit = static_cast<float>(ruby_size) * (n <= 3 ? 80.0f : 105.0f) / 100.0f;
                if (limit > spacing) {
                    const float centre = (startY + endY) * 0.5f;
                    const float half = nf * limit * 0.5f;
                    startY = centre - half;
                    endY = centre + half;
                }
            }
            for (std::int64_t i = 0; i < n; ++i) {
                CharactorSprite& c = *g.rubyChars[static_cast<std::size_t>(i)];
                const float fi = static_cast<float>(i);
                const float y = n == 1 ? startY : (fi * endY + (nf - 1.0f - fi) * startY) / (nf - 1.0f);
                c.y = Clamp32(static_cast<std::int64_t>(y));
                c.x = Clamp32(x);
            }
        }
    }
}

// The placed sprites remain until the next Build that is not paused; clearing the match makes it
// relayout and release them. A pause already running goes on.
void TextBuild::Clear() {
    m_matchesText = false;
    stText.clear();
    stBackQueue.clear();
    m_rebuild = true;
    m_stopPoints.clear();
    m_stopIndex = -1;
    m_cursorX = m_cursorY = 0;
    m_textAreaWidth = m_maxCursorY = 0;
    m_lineHeight = m_columnWidth = format.fontHeight;
}

bool TextBuild::SetText(std::string_view text) {
    // Only what has been typed out is compared, so setting "AB" again while just "A" is placed
    // starts over. text must not view the queue, which Clear empties before PushBack reads it.
    if (text == stText) {
        return false;
    }
    Clear();
    PushBack(text);
    return true;
}

// With three characters placed, "DE" queued and n = 4, the three go and then D. The placed ones no
// longer fit stText, so the match is given up.
bool TextBuild::PopFront(int n) {
    if (n < 0) {
        return false;
    }
    m_matchesText = false;
    ++m_placedVersion;
    for (; n > 0 && !m_placed.empty(); --n) {
        if (m_release) {
            m_release(*m_placed.front());
        }
        m_placed.pop_front();
    }
    for (; n > 0 && !stBackQueue.empty(); --n) {
        stBackQueue.erase(0, static_cast<std::size_t>(CharacterBytes(stBackQueue)));
    }
    return true;
}

bool TextBuild::PopBack(int n) {
    if (n < 0) {
        return false;
    }
    m_matchesText = false;
    ++m_placedVersion;
    // CP932 cannot be read backwards, as a trail byte may look like a lead byte, so the starts are
    // found from the front. With starts 0, 1, 3 and n = 2 the queue is cut at 1. Escapes are not
    // interpreted: "\n" counts as two characters.
    const std::vector<std::size_t> starts = CharacterStarts(stBackQueue);
    const std::size_t fromQueue = std::min(static_cast<std::size_t>(n), starts.size());
    if (fromQueue > 0) {
        stBackQueue.erase(starts[starts.size() - fromQueue]);
    }
    n -= static_cast<int>(fromQueue);
    for (; n > 0 && !m_placed.empty(); --n) {
        if (m_release) {
            m_release(*m_placed.back());
        }
        m_placed.pop_back();
    }
    return true;
}

// An index equal to the number of stops means that every stop has been passed.
bool TextBuild::IsStopEnd() const {
    return m_stopIndex >= static_cast<int>(m_stopPoints.size());
}

// With two stops and the index at -1, calls return 0, 1, 2 and from then on 0, while the index
// stays at 2.
int TextBuild::NextStopPoint() {
    if (m_stopIndex < static_cast<int>(m_stopPoints.size())) {
        return ++m_stopIndex;
    }
    return 0;
}

int TextBuild::PrevStopPoint() {
    // Stepping back ends at the first stop; SetStopPoint can go back to -1.
    if (m_stopIndex > 0) {
        --m_stopIndex;
    }
    return m_stopIndex;
}

int TextBuild::SetStopPoint(int n) {
    // Both ends of this range, -1 and the number of stops, hide nothing.
    m_stopIndex = std::clamp(n, -1, static_cast<int>(m_stopPoints.size()));
    return m_stopIndex;
}

// index is a position in m_placed, the same count that "\." stores.
bool TextBuild::IsHiddenByStop(std::size_t index) const {
    return m_stopIndex >= 0 && m_stopIndex < static_cast<int>(m_stopPoints.size()) &&
           index >= static_cast<std::size_t>(m_stopPoints[static_cast<std::size_t>(m_stopIndex)]);
}

void TextBuild::SetFontFaceName(std::string_view name) {
    // Takes effect when Build next copies the name into format.
    stFontFaceName = name.empty() ? std::string(kDefaultFontFace) : std::string(name);
}

// Affects characters placed from the next Build on, which copies format to m_current; placed ones
// keep their size until a relayout.
void TextBuild::SetFontHeight(std::int32_t v) { format.fontHeight = std::clamp(v, 1, 127); }
void TextBuild::SetFontWeight(std::int32_t v) { format.fontWeight = std::max(v, 1); }
void TextBuild::SetLineSpace(std::int32_t v) { format.lineSpace = std::max(v, 0); }

std::int32_t TextBuild::ColorByte(std::int32_t v) { return std::clamp(v, 0, 255); }

// Writes the gradient's bottom colour too, so top and bottom agree until colorR2 is set
// afterwards. The "\c" escape changes colorR alone.
void TextBuild::SetColorR(std::int32_t v) { format.colorR = format.colorR2 = ColorByte(v); }
void TextBuild::SetColorG(std::int32_t v) { format.colorG = format.colorG2 = ColorByte(v); }
void TextBuild::SetColorB(std::int32_t v) { format.colorB = format.colorB2 = ColorByte(v); }

std::int32_t TextBuild::TextAreaHeight() const {
    // In horizontal text m_maxCursorY is the top of the lowest line, so that line's height is
    // added: two lines of 16 with lineSpace 2 give 18 + 16 = 34. Empty text still measures one
    // font height.
    return Clamp32(std::int64_t{std::max(m_lineHeight, format.fontHeight)} + m_maxCursorY);
}

} // namespace Mise
