// InputRecorder as scripts use it: a replay recorded from synthetic key events through an
// InputSingle, saved with its header table, loaded and played back word for word; damaged and
// unwritable headers; slot checks; header-only reads and replay listings.
#include "engine/input/InputSingle.h"
#include "platform/input/InputDeviceState.h"
#include "tests/engine/input/InputScriptFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

namespace {

using inputtest::InputScriptTest;

class RecorderScriptTest : public InputScriptTest {
protected:
    // The input state word of the InputSingle held in the root slot `name`.
    std::uint16_t Word(const char* name) {
        Sqrat::Object o = Sqrat::RootTable(vm).GetSlot(name);
        sq_pushobject(vm, o.GetObject());
        Tarn::InputSingle* device = Sqrat::ClassType<Tarn::InputSingle>::Find(vm, -1);
        sq_pop(vm, 1);
        EXPECT_NE(device, nullptr) << name;
        return device ? VL4::EncodeInputState(*device->GetState()) : 0;
    }

    // Holds exactly the keys of frame f of a pattern that changes every few frames.
    void HoldFrame(int f) {
        static const SDL_Scancode keys[] = {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
                                            SDL_SCANCODE_UP,   SDL_SCANCODE_DOWN,
                                            SDL_SCANCODE_Z,    SDL_SCANCODE_X,
                                            SDL_SCANCODE_C,    SDL_SCANCODE_D};
        for (int k = 0; k < 8; ++k)
            Key(keys[k], ((f / (k + 2)) + k) % 3 == 0);
        Poll();
    }

    void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(RecorderScriptTest, ARecordedReplayPlaysBackTheSameWordsFrameByFrame) {
    constexpr int kFrames = 48;
    ASSERT_EQ(Exec("::d <- InputSingle(); ::r <- InputRecorder();"
                   "::r.userdata = {name = \"\\x83\\x4A\\x83\\x58\", stage = 3, rate = 1.5,"
                   " flags = [true, false, null], nested = {deep = {n = -7}}};"
                   "::r.SetDevice(0, ::d); ::r.BeginRecord(0);"),
              "");
    std::vector<std::uint16_t> recorded;
    for (int f = 0; f < kFrames; ++f) {
        HoldFrame(f);
        ASSERT_EQ(Exec("::d.Update();"), "");
        recorded.push_back(Word("d"));
    }
    // The pattern is not trivial: several distinct words, some with two directions' bits.
    std::sort(recorded.begin(), recorded.end());
    ASSERT_GT(std::unique(recorded.begin(), recorded.end()) - recorded.begin(), 6);
    recorded.clear();
    ASSERT_EQ(Exec("::r.Clear();"), "");

    // Once more from the start, keeping the words in order.
    ASSERT_EQ(Exec("::r.SetDevice(0, ::d); ::r.BeginRecord(0);"), "");
    for (int f = 0; f < kFrames; ++f) {
        HoldFrame(f);
        ASSERT_EQ(Exec("::d.Update();"), "");
        recorded.push_back(Word("d"));
    }
    ASSERT_EQ(Exec("::r.ResetDevice(0);"), "");
    EXPECT_EQ(Eval("::r.Save(\"match.rep\", 77)"), "true");

    // Nothing held now: the keyboard cannot be what the player reads.
    for (SDL_Scancode s : {SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP,
                           SDL_SCANCODE_DOWN, SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C,
                           SDL_SCANCODE_D})
        Key(s, false);
    Poll();
    ASSERT_EQ(Exec("::p <- InputSingle(); ::q <- InputRecorder();"), "");
    Check({
        {"::q.Load(\"match.rep\", 78)", "false"},
        {"::q.userdata", "{}"},
        {"::q.GetFrameCount(0)", "0"},
        {"::q.Load(\"match.rep\", 77)", "true"},
        {"::q.userdata",
         "{flags=[true,false,null],name='\x83\x4A\x83\x58',nested={deep={n=-7}},rate=1.5,stage=3}"},
        // The frames each slot holds; none for a slot without a record.
        {"[::q.GetFrameCount(0), ::q.GetFrameCount(1), ::q.GetFrameCount(-1),"
         " ::q.GetFrameCount(256)]",
         "[" + std::to_string(kFrames) + ",0,0,0]"},
        {"::r.GetFrameCount(0)", std::to_string(kFrames)},
    });
    ASSERT_EQ(Exec("::q.SetDevice(0, ::p); ::q.BeginPlay(0);"), "");
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(Eval("::q.IsFinished(0)"), "false") << f;
        ASSERT_EQ(Exec("::p.Update();"), "");
        EXPECT_EQ(Word("p"), recorded[static_cast<std::size_t>(f)]) << "frame " << f;
    }
    EXPECT_EQ(Eval("::q.IsFinished(0)"), "true");
    // Past the end the counters stand still.
    const std::string last = Eval("[::p.x, ::p.y, ::p.b0, ::p.b3]");
    ASSERT_EQ(Exec("::p.Update(); ::p.Update();"), "");
    EXPECT_EQ(Eval("[::p.x, ::p.y, ::p.b0, ::p.b3]"), last);
}

TEST_F(RecorderScriptTest, HeadersThatCannotBeWrittenOrReadLeaveTheRecorderAsItWas) {
    ASSERT_EQ(Exec("::r <- InputRecorder(); ::r.userdata = {v = 1};"), "");
    ASSERT_EQ(Eval("::r.Save(\"good.rep\", 5)"), "true");

    // A header whose compressed table is not zlib data, in an otherwise sound file.
    std::vector<std::uint8_t> damaged = {'V', 'L', 'R', 'P', 0, 5, 0, 0, 0, 12, 0, 0, 0,
                                         4,   0,   0,   0,   10, 0, 0, 0, 1, 2, 3, 4,  0,
                                         0,   0,   0};
    WriteBytes(dir.File("damaged.rep"), damaged);
    // Sizes that run past the end of the file.
    WriteBytes(dir.File("short.rep"), {'V', 'L', 'R', 'P', 0, 5, 0, 0, 0, 200, 0, 0, 0, 1});

    Check({
        {"(function() { local t = {}; t.me <- t; ::r.userdata = t; return ::r.Save(\"c.rep\", 5); "
         "})()",
         "error: the replay header table cannot be written"},
        {"(function() { local t = {}; local c = t;"
         " for (local i = 0; i < 70; i++) { c.n <- {}; c = c.n; }"
         " ::r.userdata = t; return ::r.Save(\"k.rep\", 5); })()",
         "error: the replay header table cannot be written"},
        // A header table that does not read is a replay that does not load, as the file
        // listing already treats it: false, and the target table untouched.
        {"::r.Load(\"damaged.rep\", 5)", "false"},
        {"(function() { local t = {keep = 1}; return [::r.LoadHeader(\"damaged.rep\", 5, t), t];"
         " })()",
         "[false,{keep=1}]"},
        {"(function() { local found = []; ::r.EnumFile(\".\", \"damaged.rep\", 5, found);"
         " return found.len(); })()",
         "0"},
        {"::r.Load(\"short.rep\", 5)", "false"},
        {"::r.Load(\"missing.rep\", 5)", "false"},
        {"::r.userdata = 3", "error: Invalid arguments."},
    });
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.rep")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("k.rep")));
    // The failed loads kept the last table the script set; the good file still reads.
    Check({
        {"::r.userdata.len()", "1"},
        {"::r.Load(\"good.rep\", 5)", "true"},
        {"::r.userdata", "{v=1}"},
    });
}

TEST_F(RecorderScriptTest, SlotsAndArgumentsAreChecked) {
    ASSERT_EQ(Exec("::d <- InputSingle(); ::r <- InputRecorder(); ::r.SetDevice(2, ::d);"
                   "::r.SetDevice(4, 5); ::r.SetDevice(5, {});"),
              "");
    Check({
        // A slot outside 0..255 names no record: the call does nothing.
        {"::r.SetDevice(-1, ::d)", "null"},
        {"::r.SetDevice(256, ::d)", "null"},
        {"::r.SetDevice(0x7fffffff, ::d)", "null"},
        {"::r.BeginPlay(-5)", "null"},
        {"::r.BeginRecord(100000)", "null"},
        {"::r.ResetDevice(256)", "null"},
        // Slots without a record have nothing to play: position 0 is at frame count 0.
        {"[::r.IsFinished(0), ::r.IsFinished(4), ::r.IsFinished(255)]", "[true,true,true]"},
        {"[::r.IsFinished(-1), ::r.IsFinished(256), ::r.IsFinished(-0x80000000)]",
         "[true,true,true]"},
        {"::r.IsFinished(2)", "true"},
        {"::r.SetDevice(1)", "error: wrong number of parameters"},
        {"::r.Save(\"x.rep\")", "error: wrong number of parameters"},
        {"::r.Save(1, 2)", "error: Invalid arguments."},
        {"::r.Load(\"x.rep\", \"id\")", "error: Invalid arguments."},
        {"::r.LoadHeader(\"x.rep\", 1)", "error: wrong number of parameters"},
        {"::r.EnumFile(\".\", null, 1)", "error: wrong number of parameters"},
        {"InputRecorder(1)", "error: wrong number of parameters"},
    });
    // A slot beyond the ones set grows nothing: saving writes the three slots 0..2.
    ASSERT_EQ(Eval("::r.Save(\"slots.rep\", 1)"), "true");
    std::ifstream in(dir.File("slots.rep"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 13u);
    const std::uint32_t header = static_cast<std::uint8_t>(bytes[9]);
    ASSERT_GE(bytes.size(), 17u + header);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[13 + header]), 3);
}

TEST_F(RecorderScriptTest, HeadersAloneAreReadIntoTablesAndListed) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("rep")));
    ASSERT_EQ(Exec("::r <- InputRecorder();"
                   "::r.userdata = {who = \"a\"}; ::r.Save(\"rep/a.rep\", 9);"
                   "::r.userdata = {who = \"b\"}; ::r.Save(\"rep/b.rep\", 9);"
                   "::r.userdata = {who = \"c\"}; ::r.Save(\"rep/c.rep\", 8);"
                   "::r.userdata = {who = \"d\"}; ::r.Save(\"rep/d.txt\", 9);"),
              "");
    Check({
        {"(function() { local t = {keep = 1}; local ok = ::r.LoadHeader(\"rep/a.rep\", 9, t);"
         " return [ok, t]; })()",
         "[true,{keep=1,who='a'}]"},
        {"::r.LoadHeader(\"rep/a.rep\", 8, {})", "false"},
        {"::r.LoadHeader(\"rep/a.rep\", 9, [])", "false"},
        // Loading only the header leaves userdata alone.
        {"::r.userdata.who", "'d'"},
        {"(function() { local found = []; ::r.EnumFile(\"rep\", \"*.rep\", 9, found);"
         " found.sort(@(a, b) a.who <=> b.who); return found.map(@(t) t.who); })()",
         "['a','b']"},
        {"(function() { local found = []; ::r.EnumFile(\"rep\", null, 9, found);"
         " return found.len(); })()",
         "3"},
        {"(function() { local found = []; ::r.EnumFile(\"rep\", \"?.rep\", 8, found);"
         " return [found.len(), found[0].filename.find(\"c.rep\") != null]; })()",
         "[1,true]"},
        {"(function() { local t = {}; ::r.EnumFile(\"rep\", \"*\", 9, t); return t.len(); })()", "0"},
    });
}

TEST_F(RecorderScriptTest, ObjectsOutlivingTheSystemFailTheirCalls) {
    ASSERT_EQ(Exec("::d <- InputSingle(); ::m <- InputMulti(); ::g <- InputGlobal();"
                   "::s <- InputState(); ::r <- InputRecorder(); ::r.SetDevice(0, ::d);"),
              "");
    system->Shutdown();
    const std::string gone = "error: The engine system is not available.";
    Check({
        {"::d.Update()", gone},
        {"::d.SetDeviceAssignDefault(0)", gone},
        {"::m.Append(::d)", gone},
        {"::m.Update()", gone},
        {"::g.Update()", gone},
        {"::g.EnableMouse(true)", gone},
        {"::s.Update()", gone},
        {"::s.Get(0)", gone},
        {"::r.BeginPlay(0)", gone},
        {"::r.Save(\"x.rep\", 1)", gone},
        {"::r.IsFinished(0)", gone},
        // The record itself stays readable.
        {"::d.x", "0"},
    });
    system.reset();
    Check({
        {"::d.Update()", gone},
        {"::r.Load(\"x.rep\", 1)", gone},
    });
    // Dropping them now, with the System gone, touches nothing that is gone.
    ASSERT_EQ(Exec("::d = null; ::m = null; ::g = null; ::s = null; ::r = null;"), "");
}

} // namespace
