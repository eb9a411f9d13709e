#pragma once
// What the player tests share: a VM whose scripts record what they are called for, documents
// made by the document writer and read back as files are, and a player over each.
#include "mise/binder/Binder.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/model/ModelBinders.h"
#include "mise/model/MiseData.h"
#include "mise/player/MiseController.h"
#include "mise/player/Player.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/RenderTarget.h"
#include "sqrat/sqrat.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/MiseDocumentWriter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace PlayerTest {

using port::d3d9::E_FAIL;
using port::d3d9::E_INVALIDARG;

// Opaque colours of the test pictures, as read back (0xAARRGGBB).
constexpr std::uint32_t Black = 0xFF000000, Red = 0xFFFF0000, Green = 0xFF00FF00,
                        Blue = 0xFF0000FF, Yellow = 0xFFFFFF00;

inline void QuietPrint(HSQUIRRELVM, const SQChar*, ...) {}

// Two colours whose channels are within one step of each other (blending rounds either way).
inline bool ChannelsNear(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1) return false;
    return true;
}

// A pixel of a 64 x 64 picture and the colour it should have, within a step per channel.
struct Probe {
    int x, y;
    std::uint32_t colour;
};
inline void ExpectProbes(const std::vector<std::uint32_t>& pixels,
                         std::initializer_list<Probe> probes) {
    ASSERT_EQ(pixels.size(), 64u * 64u);
    for (const Probe& p : probes) {
        const std::uint32_t at = pixels[std::size_t(p.y) * 64 + std::size_t(p.x)];
        EXPECT_PRED2(ChannelsNear, at, p.colour)
            << "at " << p.x << "," << p.y << ": " << std::hex << at;
    }
}

// The document described, read back as the document reader reads a file (parents linked).
inline std::unique_ptr<Mise::MiseData> ReadDocument(const std::string& text) {
    std::string error;
    const std::vector<std::uint8_t> bytes = Tools::MiseDocumentBytes(text, error);
    EXPECT_EQ(error, "");
    if (bytes.size() < 12) return nullptr;
    TestSupport::MemoryFileIO io({bytes.begin() + 12, bytes.end()});
    auto doc = std::make_unique<Mise::MiseData>();
    EXPECT_TRUE(doc->Load(&io, 1));
    return doc;
}

// One document with its controller and player, in a VM of the test's.
struct Played {
    std::unique_ptr<Mise::MiseData> doc;
    std::unique_ptr<Mise::MiseController> controller;
    std::unique_ptr<Mise::Player> player;
    ~Played() {
        player.reset();
        controller.reset();
        doc.reset();
    }
};

class VMFixture : public ::testing::Test {
protected:
    VMFixture() {
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        vm = sq_open(1024);
        sq_setprintfunc(vm, QuietPrint, QuietPrint);
        Run("log <- []; function rec(s) { ::log.append(s); }");
        env = Sqrat::Table(vm);
        Sqrat::RootTable(vm).Bind("env", env);
    }
    ~VMFixture() override {
        DropPlayers();
        env.Release();
        sq_close(vm);
    }

    // Players go before any controller they may play, and before the graphics they drew with.
    void DropPlayers() {
        for (auto& p : played) p->player.reset();
        played.clear();
    }

    // Runs src in the root table; "" or the error.
    std::string Run(const std::string& src) {
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    // What the scripts recorded since the last call.
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        Sqrat::Array log(Sqrat::RootTable(vm).GetSlot("log"));
        for (SQInteger i = 0; i < log.GetSize(); ++i) out.push_back(log.GetValue<std::string>(i));
        Run("log.clear();");
        return out;
    }
    template <class T> T Global(const char* name) {
        return Sqrat::RootTable(vm).GetSlot(name).Cast<T>();
    }

    // A player over the described document, not attached.
    Played& Make(const std::string& text) {
        auto p = std::make_unique<Played>();
        p->doc = ReadDocument(text);
        p->controller = std::make_unique<Mise::MiseController>(p->doc.get());
        p->player = std::make_unique<Mise::Player>(p->controller.get());
        played.push_back(std::move(p));
        return *played.back();
    }
    // The same, attached to env and staged at time 0.
    Mise::Player& Stage(const std::string& text) {
        Played& p = Make(text);
        EXPECT_EQ(p.player->AttachScriptEnv(env, false), 0);
        EXPECT_EQ(p.player->BeginStage(0), 0);
        return *p.player;
    }

    HSQUIRRELVM vm = nullptr;
    Sqrat::Table env;
    std::vector<std::unique_ptr<Played>> played;
};

// A clock the tests set.
inline std::uint32_t& FakeNow() {
    static std::uint32_t now = 1000;
    return now;
}
inline std::uint32_t FakeClock() {
    return FakeNow();
}

} // namespace PlayerTest
