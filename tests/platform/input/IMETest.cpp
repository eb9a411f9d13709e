// Text entry state: a window has one IME; an entry starts once until it is detached; the caret
// never leaves the text nor splits a double-byte character.
#include "platform/input/IME.h"

#include <gtest/gtest.h>

namespace {

VL4::IME::WindowHandle Window(std::uintptr_t n) {
    return reinterpret_cast<VL4::IME::WindowHandle>(n);
}

TEST(IMETest, AttachBeginAndDetach) {
    VL4::IME ime;
    ime.Attach(Window(0x10));
    EXPECT_EQ(VL4::IME::FromWindow(Window(0x10)), &ime);
    EXPECT_NE(ime.inputContext, nullptr);

    ime.Begin(true, nullptr);
    EXPECT_TRUE(ime.IsRunning());
    EXPECT_TRUE(ime.IsOpen());
    ime.SetText("abc");
    ime.finished = true;
    // A second Begin while running changes nothing.
    ime.Begin(false, "0123456789");
    EXPECT_TRUE(ime.IsOpen());
    std::string text;
    ime.GetState(&text, nullptr, nullptr, nullptr);
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(ime.IsFinished());

    ime.Detach();
    EXPECT_FALSE(ime.IsRunning());
    EXPECT_FALSE(ime.IsOpen());
    EXPECT_EQ(VL4::IME::FromWindow(Window(0x10)), nullptr);

    // After detaching, a new entry starts afresh.
    ime.Attach(Window(0x10));
    ime.Begin(false, nullptr);
    EXPECT_FALSE(ime.IsOpen());
    EXPECT_FALSE(ime.IsFinished());
    ime.GetState(&text, nullptr, nullptr, nullptr);
    EXPECT_EQ(text, "");
}

TEST(IMETest, CaretStaysInTheTextAndOffTrailBytes) {
    VL4::IME ime;
    // "a", a double-byte character (0x82 0xA0), "b"
    ime.SetText("a\x82\xA0"
                "b");
    struct Case {
        int set, expect;
    };
    const Case cases[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {99, 4}};
    for (const Case& c : cases) {
        ime.SetCursor(c.set);
        int caret = -1;
        ime.GetState(nullptr, nullptr, nullptr, &caret);
        EXPECT_EQ(caret, c.expect) << "set " << c.set;
    }
    // A shorter text pulls the caret in.
    ime.SetText("a\x82\xA0");
    int caret = -1;
    ime.GetState(nullptr, nullptr, nullptr, &caret);
    EXPECT_EQ(caret, 3);
    ime.SetText("x");
    ime.GetState(nullptr, nullptr, nullptr, &caret);
    EXPECT_EQ(caret, 1);
}

} // namespace
