// Text entry: a window has one IME; an entry starts once until it ends; the caret never leaves
// the text nor lands inside a double-byte character; SDL key, text and editing events of the
// window edit the text in CP932 while an entry runs, and the window does not see what it takes.
#include "platform/input/IME.h"
#include "port/ime/TextEntry.h"
#include "port/os/MessageQueue.h"
#include "port/os/Window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

VL4::IME::WindowHandle Window(std::uintptr_t n) {
    return reinterpret_cast<VL4::IME::WindowHandle>(n);
}

struct State {
    std::string text, composition;
    std::vector<std::uint8_t> attributes;
    int caret = -1;
};

State Read(VL4::IME& ime) {
    State s;
    ime.GetState(&s.text, &s.composition, &s.attributes, &s.caret);
    return s;
}

TEST(IMETest, AttachBeginEndAndDetach) {
    VL4::IME ime;
    ime.Attach(Window(0x10));
    EXPECT_EQ(VL4::IME::FromWindow(Window(0x10)), &ime);

    ime.Begin(true, nullptr);
    EXPECT_TRUE(ime.IsRunning());
    EXPECT_TRUE(ime.IsOpen());
    ime.SetText("abc");
    ime.SetCursor(2);
    // A second Begin while running changes nothing.
    ime.Begin(false, "0123456789");
    EXPECT_TRUE(ime.IsOpen());
    ime.End();
    EXPECT_FALSE(ime.IsRunning());

    // A new entry keeps the text and the caret of the last one.
    ime.Begin(false, nullptr);
    EXPECT_FALSE(ime.IsOpen());
    EXPECT_FALSE(ime.IsFinished());
    EXPECT_EQ(Read(ime).text, "abc");
    EXPECT_EQ(Read(ime).caret, 2);

    ime.Detach();
    EXPECT_FALSE(ime.IsRunning());
    EXPECT_EQ(VL4::IME::FromWindow(Window(0x10)), nullptr);
}

TEST(IMETest, CaretStaysInTheTextAndOnCharacterStarts) {
    VL4::IME ime;
    // "a", a double-byte character (0x82 0xA0), "b", then one whose trail byte is a lead-byte
    // value (0x81 0x81), "c".
    ime.SetText("a\x82\xA0"
                "b\x81\x81"
                "c");
    struct Case {
        int set, expect;
    };
    const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3},
                          {4, 4},  {5, 4}, {6, 6}, {7, 7}, {99, 7}};
    for (const Case& c : cases) {
        ime.SetCursor(c.set);
        EXPECT_EQ(Read(ime).caret, c.expect) << "set " << c.set;
    }
    // A shorter text pulls the caret in.
    ime.SetText("a\x82\xA0");
    EXPECT_EQ(Read(ime).caret, 3);
    ime.SetText("x");
    EXPECT_EQ(Read(ime).caret, 1);
}

// A window of the offscreen video driver whose events the tests make up.
class TextEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(port::os::Init()) << SDL_GetError();
        window = port::os::Window::Create("ime", 320, 240);
        ASSERT_TRUE(window) << SDL_GetError();
        ime.Attach(window->Handle());
    }
    void TearDown() override {
        ime.Detach();
        window.reset();
        port::os::Shutdown();
    }

public:
    bool Key(SDL_Scancode scancode, Uint16 mod = KMOD_NONE) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = window->Id();
        e.key.keysym.scancode = scancode;
        e.key.keysym.mod = mod;
        return port::ime::FilterEvent(e);
    }
    bool Text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window->Id();
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        return port::ime::FilterEvent(e);
    }
    bool Editing(const char* utf8, int start, int length) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = window->Id();
        std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
        e.edit.start = start;
        e.edit.length = length;
        return port::ime::FilterEvent(e);
    }

    // The event as SDL queues it, taken off the queue by the application's pump, which hands
    // it to the text entry: whether the entry consumed it.
    bool Pumped(SDL_Event e) {
        e.common.timestamp = SDL_GetTicks();
        if (SDL_PushEvent(&e) != 1) {
            ADD_FAILURE() << SDL_GetError();
            return false;
        }
        SDL_Event got;
        while (port::os::GetMessage(got)) {
            const bool consumed = port::ime::FilterEvent(got);
            if (got.type == e.type) return consumed;
        }
        ADD_FAILURE() << "the pump ended";
        return false;
    }
    // A composition as SDL sends it: one of up to 31 bytes in an SDL_TEXTEDITING, a longer
    // one in an SDL_TEXTEDITING_EXT whose text the application frees; start and length, in
    // characters, say which part is being converted (length -1: none).
    bool Composing(const char* utf8, int start, int length) {
        SDL_Event e{};
        if (std::strlen(utf8) < sizeof e.edit.text) {
            e.type = SDL_TEXTEDITING;
            e.edit.windowID = window->Id();
            std::strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
            e.edit.start = start;
            e.edit.length = length;
        } else {
            e.type = SDL_TEXTEDITING_EXT;
            e.editExt.windowID = window->Id();
            e.editExt.text = SDL_strdup(utf8);
            e.editExt.start = start;
            e.editExt.length = length;
        }
        return Pumped(e);
    }
    bool Committed(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = window->Id();
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        return Pumped(e);
    }

    std::shared_ptr<port::os::Window> window;
    VL4::IME ime;
};

TEST_F(TextEntryTest, TypingAndCaretKeysEditTheText) {
    // Nothing is taken before an entry starts.
    EXPECT_FALSE(Text("z"));
    EXPECT_FALSE(Key(SDL_SCANCODE_RETURN));
    ime.Begin(true, nullptr);
    EXPECT_TRUE(SDL_IsTextInputActive());
    struct Step {
        std::function<bool(TextEntryTest&)> act;
        const char* text;
        int caret;
    };
    const Step steps[] = {
        {[](TextEntryTest& t) { return t.Text("ab"); }, "ab", 2},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_LEFT); }, "ab", 1},
        {[](TextEntryTest& t) { return t.Text("c"); }, "acb", 2},
        // Kana typed directly arrive as their two CP932 bytes.
        {[](TextEntryTest& t) { return t.Text("あ"); }, "ac\x82\xA0" "b", 4},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_LEFT); }, "ac\x82\xA0" "b", 2},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_RIGHT); }, "ac\x82\xA0" "b", 4},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_BACKSPACE); }, "acb", 2},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_DELETE); }, "ac", 2},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_RIGHT); }, "ac", 2},
        {[](TextEntryTest& t) { return t.Key(SDL_SCANCODE_HOME); }, "ac", 2},
        // A character CP932 cannot hold is left out.
        {[](TextEntryTest& t) { return t.Text("\xF0\x9F\x98\x80"); }, "ac", 2},
    };
    const bool consumed[] = {true, true, true, true, true, true, true, true, true, false, true};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(steps[i].act(*this), consumed[i]) << "step " << i;
        const State s = Read(ime);
        EXPECT_EQ(s.text, steps[i].text) << "step " << i;
        EXPECT_EQ(s.caret, steps[i].caret) << "step " << i;
    }
    EXPECT_FALSE(ime.IsFinished());
}

TEST_F(TextEntryTest, CaretMovesAndDeletesNeverSplitACharacter) {
    ime.Begin(true, nullptr);
    // Two characters 0x81 0x81, whose trail bytes are lead-byte values, between x and y.
    ime.SetText("x\x81\x81\x81\x81y");
    ime.SetCursor(6);
    struct Step {
        SDL_Scancode key;
        int caret;
        const char* text;
    };
    const Step steps[] = {
        {SDL_SCANCODE_LEFT, 5, "x\x81\x81\x81\x81y"},
        {SDL_SCANCODE_LEFT, 3, "x\x81\x81\x81\x81y"},
        {SDL_SCANCODE_LEFT, 1, "x\x81\x81\x81\x81y"},
        {SDL_SCANCODE_DELETE, 1, "x\x81\x81y"},
        {SDL_SCANCODE_RIGHT, 3, "x\x81\x81y"},
        {SDL_SCANCODE_BACKSPACE, 1, "xy"},
        {SDL_SCANCODE_BACKSPACE, 0, "y"},
        {SDL_SCANCODE_BACKSPACE, 0, "y"},
    };
    for (const Step& step : steps) {
        EXPECT_TRUE(Key(step.key));
        const State s = Read(ime);
        EXPECT_EQ(s.caret, step.caret) << SDL_GetScancodeName(step.key);
        EXPECT_EQ(s.text, step.text) << SDL_GetScancodeName(step.key);
    }
}

TEST_F(TextEntryTest, TheCompositionIsShownAndItsResultInsertedAtTheCaret) {
    ime.Begin(true, nullptr);
    ASSERT_TRUE(Text("ab"));
    ASSERT_TRUE(Key(SDL_SCANCODE_LEFT));
    // "にほん", its last character being converted.
    EXPECT_TRUE(Editing("にほん", 2, 1));
    State s = Read(ime);
    EXPECT_EQ(s.composition, "\x82\xC9\x82\xD9\x82\xF1");
    EXPECT_EQ(s.attributes, (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1}));
    // Typing goes to the composition, and keys to the input method, while it shows.
    EXPECT_TRUE(Key(SDL_SCANCODE_RETURN));
    EXPECT_FALSE(ime.IsFinished());
    EXPECT_EQ(Read(ime).text, "ab");
    // The result "日本" goes in at the caret; the attributes go with the composition.
    EXPECT_TRUE(Text("日本"));
    s = Read(ime);
    EXPECT_EQ(s.text, "a\x93\xFA\x96\x7B"
                      "b");
    EXPECT_EQ(s.caret, 5);
    EXPECT_EQ(s.composition, "");
    EXPECT_EQ(s.attributes, std::vector<std::uint8_t>{});
    // A composition given up leaves the text alone.
    EXPECT_TRUE(Editing("か", 0, 0));
    EXPECT_EQ(Read(ime).composition, "\x82\xA9");
    EXPECT_TRUE(Editing("", 0, 0));
    s = Read(ime);
    EXPECT_EQ(s.composition, "");
    EXPECT_EQ(s.text, "a\x93\xFA\x96\x7B"
                      "b");
}

// A composition longer than an SDL_TEXTEDITING holds: SDL sends it whole once asked to, or,
// where it is not, in pieces of up to 31 bytes, each with the number of characters before it as
// its start and its own as its length. Scripts read it whole, one attribute a byte: only the
// part being converted is marked so, and nothing is left past its end.
TEST_F(TextEntryTest, ALongCompositionIsReadWholeWithItsAttributes) {
    ime.Begin(true, nullptr);
    EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, SDL_FALSE))
        << "SDL is asked for long compositions whole";
    ASSERT_TRUE(Committed("ab"));
    ASSERT_TRUE(Key(SDL_SCANCODE_LEFT));
    using Bytes = std::vector<std::uint8_t>;
    const auto attributes = [](std::size_t input, std::size_t converted, std::size_t after) {
        Bytes bytes(input, 0);
        bytes.insert(bytes.end(), converted, 1);
        bytes.insert(bytes.end(), after, 0);
        return bytes;
    };
    struct Step {
        const char* what;
        std::function<bool(TextEntryTest&)> act;
        const char* composition; // CP932
        Bytes attributes;
    };
    const Step steps[] = {
        {"typed kana, sent in pieces: the first ten characters fill one, the rest follow",
         [](TextEntryTest& t) {
             return t.Composing("わたしはにほんごをべ", 0, 10) && t.Composing("んk", 10, 2);
         },
         "\x82\xED\x82\xBD\x82\xB5\x82\xCD\x82\xC9\x82\xD9\x82\xF1\x82\xB2\x82\xF0"
         "\x82\xD7\x82\xF1k",
         attributes(23, 0, 0)},
        {"a longer one sent whole, its fifth to seventh characters being converted",
         [](TextEntryTest& t) { return t.Composing("わたしは日本語をべんきょうします", 4, 3); },
         "\x82\xED\x82\xBD\x82\xB5\x82\xCD\x93\xFA\x96\x7B\x8C\xEA\x82\xF0\x82\xD7"
         "\x82\xF1\x82\xAB\x82\xE5\x82\xA4\x82\xB5\x82\xDC\x82\xB7",
         attributes(8, 6, 18)},
        {"shrunk to four kana, none converted, the cursor after the second",
         [](TextEntryTest& t) { return t.Composing("にほんご", 2, -1); },
         "\x82\xC9\x82\xD9\x82\xF1\x82\xB2", attributes(8, 0, 0)},
        {"eleven kana, one more than a piece holds",
         [](TextEntryTest& t) {
             return t.Composing("あいうえおかきくけこ", 0, 10) && t.Composing("さ", 10, 1);
         },
         "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF"
         "\x82\xB1\x82\xB3",
         attributes(22, 0, 0)},
        {"all of it being converted",
         [](TextEntryTest& t) { return t.Composing("日本", 0, 2); }, "\x93\xFA\x96\x7B",
         attributes(0, 4, 0)},
        {"committed", [](TextEntryTest& t) { return t.Committed("日本"); }, "", Bytes{}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_TRUE(step.act(*this));
        const State s = Read(ime);
        EXPECT_EQ(s.composition, step.composition);
        EXPECT_EQ(s.attributes, step.attributes);
    }
    // The committed text goes in at the caret, whole.
    const State s = Read(ime);
    EXPECT_EQ(s.text, "a\x93\xFA\x96\x7B"
                      "b");
    EXPECT_EQ(s.caret, 5);
}

TEST_F(TextEntryTest, EnterAndEscapeFinishWithoutReachingTheWindow) {
    struct Case {
        SDL_Scancode key;
        Uint16 mod;
        bool finishes;
        bool consumed;
    };
    const Case cases[] = {
        {SDL_SCANCODE_RETURN, KMOD_NONE, true, true},
        {SDL_SCANCODE_KP_ENTER, KMOD_NONE, true, true},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, true, true},
        // Alt+Enter is the window's own key: the entry leaves it alone.
        {SDL_SCANCODE_RETURN, KMOD_LALT, false, false},
        {SDL_SCANCODE_TAB, KMOD_NONE, false, true},
        {SDL_SCANCODE_F1, KMOD_NONE, false, false},
    };
    for (const Case& c : cases) {
        ime.End();
        ime.Begin(true, nullptr);
        EXPECT_EQ(Key(c.key, c.mod), c.consumed) << SDL_GetScancodeName(c.key);
        EXPECT_EQ(ime.IsFinished(), c.finishes) << SDL_GetScancodeName(c.key);
    }
    // Finished, the entry still takes the keys until it ends; then the window has them again.
    EXPECT_TRUE(Key(SDL_SCANCODE_ESCAPE));
    EXPECT_TRUE(ime.IsFinished());
    ime.End();
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_FALSE(Key(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(Text("q"));
    EXPECT_TRUE(ime.IsFinished());
}

// Korean typed through an input method: each syllable is composed from its letters and
// committed when a space or Enter follows. The game's text (CP932) cannot hold Hangul: each such
// character is said once, naming it, and the space and the Enter typed with it still arrive.
TEST_F(TextEntryTest, ACharacterTheTextCannotHoldIsSaidOnceAndTheKeysAfterItArrive) {
    ime.SetText("");
    ime.Begin(true, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Composing("\xE3\x85\x8E", 0, -1)); // ㅎ
    EXPECT_TRUE(Composing("\xED\x95\x98", 0, -1)); // 하
    EXPECT_TRUE(Composing("\xED\x95\x9C", 0, -1)); // 한
    EXPECT_EQ(Read(ime).composition, "");
    // The space commits the syllable and types itself.
    EXPECT_TRUE(Committed("\xED\x95\x9C"));
    EXPECT_TRUE(Composing("", 0, 0));
    Key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(Committed(" "));
    // Kana and Hangul in one composition: the kana shows; the syllable, said already, is not
    // said again in the same entry.
    EXPECT_TRUE(Composing("\xE3\x81\x82\xED\x95\x9C", 0, -1)); // あ한
    EXPECT_EQ(Read(ime).composition, "\x82\xA0");
    EXPECT_TRUE(Committed("\xE3\x81\x82\xED\x95\x9C"));
    EXPECT_TRUE(Key(SDL_SCANCODE_RETURN));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Read(ime).text, " \x82\xA0");
    EXPECT_TRUE(ime.IsFinished()) << "the Enter after it arrived";
    EXPECT_EQ(err,
              "kst: text entry: \"\xE3\x85\x8E\" (U+314E) cannot be taken: the game's text "
              "(Shift-JIS) cannot hold it\n"
              "kst: text entry: \"\xED\x95\x98\" (U+D558) cannot be taken: the game's text "
              "(Shift-JIS) cannot hold it\n"
              "kst: text entry: \"\xED\x95\x9C\" (U+D55C) cannot be taken: the game's text "
              "(Shift-JIS) cannot hold it\n");

    // Typed outside a composition, in a new entry, it is said again.
    ime.End();
    ime.Begin(true, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Committed("a\xED\x95\x9C"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kst: text entry: \"\xED\x95\x9C\" (U+D55C) cannot be taken: the game's text "
              "(Shift-JIS) cannot hold it\n");
    EXPECT_EQ(Read(ime).text, " \x82\xA0" "a");
}

TEST_F(TextEntryTest, AllowedCharactersAndAClosedInputMethodLimitWhatIsTyped) {
    ime.Begin(false, "0123456789");
    EXPECT_TRUE(Text("1a2"));
    // No composition while the input method is closed; the text it would commit is typing.
    EXPECT_TRUE(Editing("に", 0, 0));
    EXPECT_EQ(Read(ime).composition, "");
    EXPECT_TRUE(Text("3に"));
    EXPECT_EQ(Read(ime).text, "123");
    EXPECT_EQ(Read(ime).caret, 3);
}

} // namespace
