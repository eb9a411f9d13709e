#pragma once
// A System over a headless graphics object with an effect adapter, a folder for animation files
// beside their textures and effect binaries, and small builders of writer records.
#include "engine/actor/ActorClasses.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/BMLayerData.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/effect/BM.h"
#include "engine/render/CommandSlot.h"
#include "engine/script/EngineScriptClasses.h"
#include "engine/system/System.h"
#include "tests/engine/system/SystemTestSupport.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/ToolOutput.h"
#include "tools/lib/VLBMWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

namespace animtest {

// An opaque RGB PNG of w x h whose pixel (x, y) has red x, green y and blue `blue`.
inline std::vector<std::uint8_t> GradientPng(int w, int h, std::uint8_t blue = 0) {
    Tools::PngFixture png;
    png.colorType = Tools::PngFixture::RGB;
    png.width = std::uint32_t(w);
    png.height = std::uint32_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            png.pixels.push_back(std::uint8_t(x));
            png.pixels.push_back(std::uint8_t(y));
            png.pixels.push_back(blue);
        }
    return Tools::WritePNG(png);
}

// Red, green and blue of a read-back pixel within rounding of 0xRRGGBB.
inline bool RgbNear(std::uint32_t pixel, std::uint32_t rgb) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int(pixel >> shift & 0xFF) - int(rgb >> shift & 0xFF);
        if (d < -3 || d > 3) return false;
    }
    return true;
}

// A 32-bit VLBM of one colour (0xAARRGGBB).
inline std::vector<std::uint8_t> SolidVlbm(int w, int h, std::uint32_t argb) {
    return Tools::WriteSolidVLBM(w, h, argb);
}

inline Tools::AnimLayer Sprite(std::int32_t texture, std::int16_t x, std::int16_t y, std::int16_t w,
                               std::int16_t h) {
    Tools::AnimLayer l;
    l.texture = texture;
    l.x = x;
    l.y = y;
    l.w = w;
    l.h = h;
    return l;
}

inline Tools::AnimLayer EffectSlot() {
    Tools::AnimLayer l;
    l.kind = 2;
    return l;
}

inline Tools::AnimKeyFrame Frame(std::int16_t duration, std::vector<Tools::AnimLayer> layers,
                                 int version = 16) {
    Tools::AnimKeyFrame f;
    f.duration = duration;
    f.layers = std::move(layers);
    if (version < 14) f.points = {{1, 2}, {3, 4}, {5, 6}};
    return f;
}

inline Tools::AnimTake Take(std::int32_t id, std::vector<Tools::AnimKeyFrame> frames) {
    Tools::AnimTake t;
    t.id = id;
    t.keyFrames = std::move(frames);
    return t;
}

inline Tools::AnimTake Alias(std::int32_t newId, std::int32_t existingId) {
    Tools::AnimTake t;
    t.id = -1;
    t.aliasNewId = newId;
    t.aliasExistingId = existingId;
    return t;
}

// Everything a load puts in a set, as text, so two sets (or a set before and after a refused
// load) compare in one assertion.
inline std::string Describe(const Tarn::AnimationSet2D& set) {
    std::ostringstream s;
    auto takeIndex = [&](const Tarn::Actor2DTakeData* t) -> long {
        for (std::size_t i = 0; i < set.takes.size(); ++i)
            if (set.takes[i] == t) return long(i);
        return t ? -100 : -1;
    };
    auto layerIndex = [&](const Tarn::IAnimationLayer* l) -> long {
        for (std::size_t i = 0; i < set.layers.size(); ++i)
            if (set.layers[i] == l) return long(i);
        return -100;
    };
    for (const auto& m : set.motions)
        s << "motion " << m.id << "->" << takeIndex(m.take) << "\n";
    for (std::int32_t id : set.maskIds)
        s << "mask " << id << "\n";
    s << "binders " << set.maskBinders.size() << " layers " << set.layers.size() << "\n";
    for (const auto& t : set.takes) {
        s << "take prev " << takeIndex(t->prev) << " next " << takeIndex(t->next) << " len "
          << t->length << " v " << t->values[0] << "," << t->values[1] << " loop " << int(t->loop)
          << " fx " << int(t->effectLayerCount) << "@" << t->effectLayers << "\n";
        for (int i = 0; i < t->keyFrameCount; ++i) {
            const Tarn::AnimationKeyFrame& f = t->keyFrames[i];
            s << " frame end " << f.end << " flags " << f.flags[0] << "," << f.flags[1] << " v0 "
              << f.values[0] << " v23 " << f.values[23] << " ends " << int(f.boxEnd[0]) << ","
              << int(f.boxEnd[1]) << "," << int(f.boxEnd[2]) << "\n  layers";
            for (int j = 0; j < f.layerCount; ++j)
                s << " " << layerIndex(f.layers[j]) << ":" << f.layers[j]->GetType();
            s << "\n  boxes";
            for (int b = 0; b < f.boxEnd[2]; ++b) {
                const auto& o = f.boxes[b].transform.getOrigin();
                s << " (" << o.x() << "," << o.y() << " " << f.boxes[b].halfExtents.x() << "x"
                  << f.boxes[b].halfExtents.y() << ")";
            }
            s << "\n  points";
            for (int p = 0; p < f.pointCount; ++p)
                s << " " << f.points[p].x << "," << f.points[p].y;
            s << "\n";
        }
    }
    return s.str();
}

// A System with graphics and an effect adapter, and the folder the files lie in. Start may be
// given a System made elsewhere (one bound to a script VM).
class AnimWorld {
protected:
    // False when there is no headless OpenGL device.
    bool StartWorld(std::shared_ptr<Tarn::System> made = nullptr) {
        if (!gfx.Ok()) return false;
        system = made ? std::move(made) : Tarn::System::Create();
        system->SetGraphics(gfx.Graphics());
        bm = Tarn::BM::Create();
        bm->Init(gfx.Graphics(), false);
        system->SetBM(bm);
        std::filesystem::create_directories(dir.File("chr/bmsln"));
        return true;
    }
    void StopWorld() {
        if (bm) bm->Shutdown();
        if (system) system->Shutdown();
        system.reset();
    }

    std::shared_ptr<Tarn::AnimationSet2D> NewSet() {
        return std::make_shared<Tarn::AnimationSet2D>(system.get());
    }
    // Writes chr/<name> and returns its path.
    std::string Write(Tools::AnimationDataWriter& w, const std::string& name = "a.anm") {
        std::string path = dir.File("chr/" + name);
        EXPECT_TRUE(w.WriteFile(path));
        return path;
    }
    std::string WriteBytes(const std::vector<std::uint8_t>& bytes,
                           const std::string& name = "a.anm") {
        std::string path = dir.File("chr/" + name);
        EXPECT_TRUE(Tools::WriteBytes(path, bytes));
        return path;
    }
    // chr/<name> with the given bytes (textures beside the animation files).
    void Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        ASSERT_TRUE(Tools::WriteBytes(dir.File("chr/" + name), bytes));
    }
    void PutEffect(const std::string& name) {
        Tools::EffectBinaryWriter w;
        w.AddEmitter(Tools::EffectBinaryWriter::DefaultEmitter());
        ASSERT_TRUE(w.WriteFile(dir.File("chr/bmsln/" + name)));
    }

    TestSupport::HeadlessGraphics gfx{64, 64};
    TestSupport::TempDir dir;
    std::shared_ptr<Tarn::System> system;
    std::shared_ptr<Tarn::BM> bm;
};

class AnimFixture : public ::testing::Test, protected AnimWorld {
protected:
    void SetUp() override {
        if (!StartWorld()) GTEST_SKIP() << "no headless OpenGL device";
    }
    void TearDown() override { StopWorld(); }
};

// A System bound to a script VM with the value and actor classes registered, and a command slot
// in the root table as `slot`.
class AnimScriptFixture : public systemtest::ScriptFixture, protected AnimWorld {
protected:
    void SetUp() override {
        if (!StartWorld(BindSystem())) GTEST_SKIP() << "no headless OpenGL device";
        ASSERT_TRUE(Tarn::RegisterValueClasses(system->GetScriptTable()));
        ASSERT_TRUE(Tarn::RegisterActorClasses(system->GetScriptTable()));
        Tarn::Renderer::CommandSlot::Bind(vm);
        slot = std::make_shared<Tarn::Renderer::CommandSlot>();
        sq_pushroottable(vm);
        sq_pushstring(vm, "slot", -1);
        Tarn::Renderer::CommandSlot::Push(vm, slot);
        sq_newslot(vm, -3, SQFalse);
        sq_pop(vm, 1);
    }
    void TearDown() override {
        // Script objects go with the VM, before the System they point at.
        if (system) system->Shutdown();
        CloseVM();
        if (bm) bm->Shutdown();
        system.reset();
    }
    // Every controller class checks the argument count of the calls it shares, here on the
    // controller `c` of class `className`, and of the class's own calls in `more`.
    void ExpectCountsChecked(const std::string& className, const std::vector<std::string>& more) {
        std::vector<std::string> calls = {"tarn." + className + "(1);", "c.Update(1);",
                                          "c.SetMotion(1);",             "c.SetTake();",
                                          "c.SetKeyFrame(1, 2);",        "c.ConnectRenderSlot(slot);",
                                          "c.SetWorldTransform();"};
        calls.insert(calls.end(), more.begin(), more.end());
        for (const std::string& source : calls)
            EXPECT_NE(Run(source).find("wrong number of parameters"), std::string::npos) << source;
    }
    // The native object of the script instance in the root table's `name`.
    template <class T> T* InstanceOf(const char* name) {
        Sqrat::Object o = Global(name);
        sq_pushobject(vm, o.GetObject());
        T* p = Sqrat::ClassType<T>::Get(vm, -1, false);
        sq_pop(vm, 1);
        return p;
    }

    std::shared_ptr<Tarn::Renderer::CommandSlot> slot;
};

} // namespace animtest
