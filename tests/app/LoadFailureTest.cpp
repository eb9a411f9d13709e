// The built kst given something that does not load: the packages, their key, and the files a game
// asks for (a document's picture, sounds, animation data and its textures, a render script). Each
// says on stderr what failed and why, in one line. A start that cannot go on without it (the
// package, its key) ends there with exit code 1; otherwise the game goes on as before and ends
// with 0 when its boot script ends it.

#include "tests/app/DemoFiles.h"
#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/PackageKeyPair.h"
#include "tools/lib/PackageWriter.h"
#include "tools/lib/VLBMWriter.h"
#include "tools/lib/sound/WaveWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace LoadFailureTestFile {

using namespace std::chrono_literals;
using TestSupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Animation data with one stored picture and one take (id 1) of one key frame, whose layer
// shows texture `texture`.
Tools::AnimationDataWriter OnePictureAnimation(std::int32_t texture) {
    Tools::AnimationDataWriter writer;
    Tools::AnimTexture picture;
    picture.type = Tools::AnimTexture::Embedded;
    picture.bytes = Tools::WriteSolidVLBM(4, 4, 0xFFFF0000);
    writer.textures.push_back(picture);
    Tools::AnimTake take;
    take.id = 1;
    Tools::AnimKeyFrame frame;
    frame.duration = 1;
    Tools::AnimLayer layer;
    layer.texture = texture;
    layer.w = layer.h = 4;
    frame.layers.push_back(layer);
    take.keyFrames.push_back(frame);
    writer.takes.push_back(take);
    return writer;
}

Bytes AnimationBytes(std::int32_t texture, std::optional<std::int64_t> takeCountField = {}) {
    Tools::AnimationDataWriter writer = OnePictureAnimation(texture);
    writer.takeCountField = takeCountField;
    return writer.Build();
}

// The same animation with its picture in a file of the package instead, named twice (whole and
// cut to a rectangle) as texture 1 and 2.
Bytes AnimationNaming(const std::string& picture) {
    Tools::AnimationDataWriter writer = OnePictureAnimation(1);
    Tools::AnimTexture named;
    named.type = Tools::AnimTexture::File;
    named.name = picture;
    writer.textures.push_back(named);
    named.type = Tools::AnimTexture::Clipped;
    named.w = named.h = 2;
    writer.textures.push_back(named);
    return writer.Build();
}

Bytes DocumentWithPicture(const std::string& picture) {
    std::string error;
    Bytes bytes = Tools::MiseDocumentBytes(
        "document stName=pictured\n"
        "resource ImageResource resourceID=1 stName=backdrop stTextureName=" +
            picture + "\n",
        error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A second of a tone as an encoder writes it, in its own logical stream `serial`.
Bytes ToneOgg(int channels, std::uint32_t serial = 0x4b5354) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 22050; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(std::int16_t(std::lround(9000.0 * std::sin(i * 0.1))));
    return kst::tools::WriteOggVorbis(samples, channels, 22050, 0.4f, serial);
}

Bytes ToneWave(const port::sound::WAVEFORMATEX& format,
               const kst::tools::RiffWaveOptions& options = {}) {
    return kst::tools::WriteRiffWave(format, Bytes(2000, 0x40), options);
}

enum class Key { Test, Other, None };

struct LoadFailure {
    const char* name;
    // The files of kst.pak, boot script included; none: no kst.pak at all.
    std::map<std::string, Bytes> package;
    Key packageKey = Key::Test; // the key kst.pak is signed with
    bool keyFile = true;        // kst.pub (the test key) beside kst
    const char* line = nullptr; // the line stderr must hold
    int code = 0;               // the exit code
    // Where set, kst.pub holds this text instead of the key.
    const char* keyText = nullptr;
    // Where set, kst.pak is a symbolic link to this path instead of a package.
    std::string pakLink = {};
};

// A boot script that does one thing and ends the game.
Bytes Boot(const std::string& statement) {
    return BytesOf(statement + "\nExitGame();\n");
}

Bytes CutAfterHeaders(Bytes ogg) {
    ogg.resize(kst::tools::OggHeaderBytes(ogg));
    return ogg;
}

kst::tools::RiffWaveOptions ListBeforeData() {
    kst::tools::RiffWaveOptions options;
    options.listChunkBeforeData = true;
    return options;
}

port::sound::WAVEFORMATEX NoChannels() {
    port::sound::WAVEFORMATEX format = port::sound::MakePcmFormat(22050, 2);
    format.nChannels = 0;
    return format;
}

// An effect of one particle that shows the texture `texture`.
Bytes EffectShowing(const std::u16string& texture) {
    Tools::EffectBinaryWriter writer;
    auto emitter = Tools::EffectBinaryWriter::DefaultEmitter();
    emitter.texture = writer.TextureIndex(texture);
    writer.AddEmitter(emitter);
    return writer.Build();
}

// Music or a sound that cannot be played: opening it answers false, or the script says it did.
Bytes BootOpening(const std::string& open) {
    return Boot("if (" + open + ") throw \"it opened\";");
}

TEST(LoadFailureTest, EachFailingLoadSaysWhatFailedAndWhy) {
    KST_SKIP_WITHOUT_TREES();
    const LoadFailure cases[] = {
        {"no kst.pak", {}, Key::None, true, "kst: kst.pak: cannot be opened", 1},
        {"a package signed with another key",
         {{"data/script/boot.nut", Boot("")}},
         Key::Other,
         true,
         "kst: kst.pak: its index does not open with the package key: it was signed with "
         "another key",
         1},
        {"no kst.pub",
         {{"data/script/boot.nut", Boot("")}},
         Key::Test,
         false,
         "kst: kst.pub: cannot be opened; no package archive can be read without this key file",
         1},
        {"a damaged kst.pub",
         {{"data/script/boot.nut", Boot("")}},
         Key::Test,
         true,
         "kst: kst.pub: its first item is not \"kst-package-key public\"; no package archive can "
         "be read without this key file",
         1,
         "modulus 0123\n"},
        {"a kst.pak whose path is too long",
         {},
         Key::None,
         true,
         "kst: kst.pak: cannot be opened (File name too long)",
         1,
         nullptr,
         std::string(300, 'p') + ".pak"},
        {"a document's picture that is missing",
         {{"data/script/boot.nut", Boot("libmise.LoadMise(\"data/doc/pictured.mse\");")},
          {"data/doc/pictured.mse", DocumentWithPicture("data/doc/missing.png")}},
         Key::Test,
         true,
         "kst: data/doc/missing.png: the picture of the document resource \"backdrop\" cannot be "
         "opened (nor with .dds, .png or .bmp for its extension)"},
        {"a sound that is missing",
         {{"data/script/boot.nut", Boot("tarn.SoundPlayer().Open(\"data/se/none.wav\");")}},
         Key::Test,
         true,
         "kst: data/se/none.wav: the sound cannot be opened (No such file or directory)"},
        {"a sound that is no sound",
         {{"data/script/boot.nut", Boot("tarn.SoundPlayer().Open(\"data/se/noise.wav\");")},
          {"data/se/noise.wav", BytesOf("no sound in here, only these words")}},
         Key::Test,
         true,
         "kst: data/se/noise.wav: is not a sound that can be played (a RIFF wave or Ogg Vorbis "
         "file)"},
        {"music that is missing",
         {{"data/script/boot.nut",
           Boot("tarn.StreamingSoundPlayer().Open(\"data/bgm/none.ogg\", true);")}},
         Key::Test,
         true,
         "kst: data/bgm/none.ogg: the music cannot be opened (No such file or directory)"},
        {"music cut short before its first page of sound",
         {{"data/script/boot.nut",
           BootOpening("tarn.StreamingSoundPlayer().Open(\"data/bgm/cut.ogg\", true)")},
          {"data/bgm/cut.ogg", CutAfterHeaders(ToneOgg(2))}},
         Key::Test,
         true,
         "kst: data/bgm/cut.ogg: is cut short before its first page of sound"},
        {"music of two logical streams at once",
         {{"data/script/boot.nut",
           BootOpening("tarn.StreamingSoundPlayer().Open(\"data/bgm/two.ogg\", true)")},
          {"data/bgm/two.ogg", kst::tools::MultiplexOgg(ToneOgg(2), ToneOgg(1, 77))}},
         Key::Test,
         true,
         "kst: data/bgm/two.ogg: holds more than one logical stream at once (a multiplexed Ogg), "
         "which cannot be played"},
        {"a wave with a LIST chunk before its samples",
         {{"data/script/boot.nut", BootOpening("tarn.SoundPlayer().Open(\"data/se/list.wav\")")},
          {"data/se/list.wav", ToneWave(port::sound::MakePcmFormat(22050, 1), ListBeforeData())}},
         Key::Test,
         true,
         "kst: data/se/list.wav: has a \"LIST\" chunk between \"fmt \" and \"data\": a wave is "
         "played only with its samples right after its format"},
        {"a wave of no channels",
         {{"data/script/boot.nut", BootOpening("tarn.SoundPlayer().Open(\"data/se/none.wav\")")},
          {"data/se/none.wav", ToneWave(NoChannels())}},
         Key::Test,
         true,
         "kst: data/se/none.wav: is a wave that cannot be played: it has 0 channels (only PCM, "
         "format tag 1, of 8 or 16 bits, 1 or 2 channels and 100 to 200000 Hz can be played)"},
        {"a sound of six channels",
         {{"data/script/boot.nut", BootOpening("tarn.SoundPlayer().Open(\"data/se/six.ogg\")")},
          {"data/se/six.ogg", ToneOgg(6)}},
         Key::Test,
         true,
         "kst: data/se/six.ogg: has 6 channels: only mono and stereo Ogg Vorbis can be played"},
        {"an effect whose particle texture is missing",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadBMBinary(1, \"data/fx/bmsln/spark.bmb\");")},
          {"data/fx/bmsln/spark.bmb", EffectShowing(u"glow")}},
         Key::Test,
         true,
         "kst: data/fx/bmsln/spark.bmb: its particle texture \"glow\" cannot be opened: there is "
         "no data/fx/texture/glow.dds, .png or .bmp (No such file or directory)"},
        {"an effect whose particle texture is no picture",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadBMBinary(1, \"data/fx/bmsln/spark.bmb\");")},
          {"data/fx/bmsln/spark.bmb", EffectShowing(u"glow")},
          {"data/fx/texture/glow.png", BytesOf("no picture in here, only these words")}},
         Key::Test,
         true,
         "kst: data/fx/bmsln/spark.bmb: its particle texture \"glow\" (data/fx/texture/glow.png) "
         "is not a picture that can be read"},
        {"an animation layer naming a texture the file does not list",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadAnimationData(\"data/chr/one.anm\", null);")},
          {"data/chr/one.anm", AnimationBytes(3)}},
         Key::Test,
         true,
         "kst: data/chr/one.anm: take 0 (id 1), key frame 0: a layer names texture 3, but the "
         "file lists textures 0 to 0 only"},
        {"an animation naming a texture that is not in the package",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadAnimationData(\"data/chr/one.anm\", null);")},
          {"data/chr/one.anm", AnimationNaming("none.png")}},
         Key::Test,
         true,
         "kst: data/chr/none.png: texture 1 of the animation data \"data/chr/one.anm\" cannot be "
         "opened"},
        {"an animation naming a texture that is no picture",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadAnimationData(\"data/chr/one.anm\", null);")},
          {"data/chr/one.anm", AnimationNaming("noise.png")},
          {"data/chr/noise.png", BytesOf("no picture in here, only these words")}},
         Key::Test,
         true,
         "kst: data/chr/noise.png: texture 1 of the animation data \"data/chr/one.anm\" is not a "
         "picture that can be read"},
        {"a damaged animation file",
         {{"data/script/boot.nut",
           Boot("tarn.Actor2DManager().LoadAnimationData(\"data/chr/one.anm\", null);")},
          {"data/chr/one.anm", AnimationBytes(0, 1000000)}},
         Key::Test,
         true,
         "kst: data/chr/one.anm: is damaged: a count is larger than the rest of the file can "
         "hold"},
        {"a render script that is missing",
         {{"data/script/boot.nut", Boot("tarn.renderer.CompileFile(\"data/script/render.nut\");")}},
         Key::Test,
         true,
         "kst: data/script/render.nut: cannot be opened"},
    };
    std::string otherKeyError;
    const auto otherKey = Tools::PackageKeyPair::Generate(512, &otherKeyError);
    ASSERT_TRUE(otherKey) << otherKeyError;
    for (const LoadFailure& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game;
        TempDir runtime;
        ASSERT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
        if (c.keyText) {
            ASSERT_TRUE(TestSupport::WriteText(game.File("kst.pub"), c.keyText));
        } else if (c.keyFile) {
            ASSERT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
        }
        if (!c.pakLink.empty()) {
            ASSERT_EQ(::symlink(c.pakLink.c_str(), game.File("kst.pak").c_str()), 0);
        }
        if (c.packageKey != Key::None) {
            Tools::PackageWriter writer;
            for (const auto& [name, bytes] : c.package)
                ASSERT_TRUE(writer.AddFile(name, bytes));
            std::string error;
            const Tools::PackageKeyPair& key =
                c.packageKey == Key::Other ? *otherKey : TestSupport::TestPackageKey();
            ASSERT_TRUE(writer.Write(game.File("kst.pak"), key, &error)) << error;
        }
        AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
        ASSERT_GT(kst.Pid(), 0);
        const int code = kst.Wait(90s);
        const std::string err = AppTest::ReadText(runtime.File("err"));
        EXPECT_EQ(code, c.code) << err;
        const std::vector<std::string> lines = AppTest::LinesOf(err);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << err;
        // Said once: a texture named twice in one file, too.
        EXPECT_EQ(lines.size(), 1u) << err;
    }
}

// A game that runs itself: its package holds `script` as the boot script and the other files
// given; its stderr lines once it has ended by itself with exit code 0.
std::vector<std::string> LinesOfGame(const std::string& script,
                                     const std::map<std::string, Bytes>& files = {}) {
    TempDir game;
    TempDir runtime;
    EXPECT_TRUE(AppTest::PrepareKst(game.Path(), runtime.Path()));
    EXPECT_TRUE(TestSupport::TestPackageKey().SavePublic(game.File("kst.pub")));
    Tools::PackageWriter writer;
    EXPECT_TRUE(writer.AddFile("data/script/boot.nut", BytesOf(script)));
    for (const auto& [name, bytes] : files)
        EXPECT_TRUE(writer.AddFile(name, bytes));
    std::string error;
    EXPECT_TRUE(writer.Write(game.File("kst.pak"), TestSupport::TestPackageKey(), &error)) << error;
    AppTest::KstProcess kst(game.File("kst"), runtime.Path() + "/run", runtime.File("err"));
    EXPECT_GT(kst.Pid(), 0);
    EXPECT_EQ(kst.Wait(90s), 0);
    return AppTest::LinesOf(AppTest::ReadText(runtime.File("err")));
}

// Forty failures in a moment: the first burst is shown, the rest held back and counted, and the
// count is said before the program ends, though the game ends within the first 10 s.
TEST(LoadFailureTest, RepeatedLoadFailuresAreHeldBackAndCountedAtTheEnd) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<std::string> lines = LinesOfGame(
        "for (local i = 0; i < 40; ++i) tarn.SoundPlayer().Open(\"data/se/none.wav\");\n"
        "ExitGame();\n");
    std::vector<std::string> expected(
        10, "kst: data/se/none.wav: the sound cannot be opened (No such file or directory)");
    expected.push_back("kst: 30 more failures not shown");
    EXPECT_EQ(lines, expected);
}

// A flood of script errors is held back on its own: a failure said after it is shown all the
// same, and the count of the script errors not shown is said as the game ends.
TEST(LoadFailureTest, AFloodOfScriptErrorsHoldsBackNoOtherFailure) {
    KST_SKIP_WITHOUT_TREES();
    const std::vector<std::string> lines = LinesOfGame(
        "for (local i = 0; i < 40; ++i) tarn.CompileFile(\"data/script/bad.nut\", null);\n"
        "tarn.SoundPlayer().Open(\"data/se/none.wav\");\n"
        "ExitGame();\n",
        {{"data/script/bad.nut", BytesOf("throw \"broken\";\n")}});
    std::vector<std::string> expected(10, "kst: data/script/bad.nut:1: broken");
    expected.push_back(
        "kst: data/se/none.wav: the sound cannot be opened (No such file or directory)");
    expected.push_back("kst: 30 more script errors not shown");
    EXPECT_EQ(lines, expected);
}


Bytes Document(const std::string& description) {
    std::string error;
    Bytes bytes = Tools::MiseDocumentBytes(description, error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// A boot script that loads the document data/doc/title.mse, stages it, runs `then`, and ends the
// game after a few updates, in which the document's scripts run.
std::string StagingBoot(const std::string& then) {
    return "::d <- libmise.LoadMise(\"data/doc/title.mse\");\n"
           "::d.pl.BeginStage(0);\n" +
           then +
           "\n::updates <- 0;\n"
           "tarn.SetGlobalUpdateFunction(function() { if (++::updates == 5) ExitGame(); });\n";
}

// An error of a document's script or of one of its layers' is one line, naming the document's
// file as the package names it and the line, in the script's own words: not the name inside the
// document, which two documents may share, and not a second line for the same failure.
TEST(LoadFailureTest, ADocumentScriptsErrorIsOneLineNamingItsFile) {
    KST_SKIP_WITHOUT_TREES();
    const struct {
        const char* name;
        std::string boot;
        std::map<std::string, Bytes> files;
        std::vector<std::string> lines;
    } cases[] = {
        {"the document's script does not compile",
         StagingBoot(""),
         {{"data/doc/title.mse",
           Document("document stName=title\nscript\nlocal a = 1;\nlocal b = ;\nend\n")}},
         {"kst: data/doc/title.mse:2: expression expected"}},
        {"its Init fails",
         StagingBoot(""),
         {{"data/doc/title.mse",
           Document("document stName=title\nscript\nfunction Init() {\n  local t = {};\n"
                    "  return t.missing;\n}\nend\n")}},
         {"kst: data/doc/title.mse:3: the index 'missing' does not exist"}},
        {"its Update fails every update",
         StagingBoot(""),
         {{"data/doc/title.mse",
           Document("document stName=title\nscript\nfunction Update() {\n"
                    "  throw \"no update\";\n}\nend\n")}},
         {"kst: data/doc/title.mse:2: no update"}},
        {"a layer's menu event fails",
         StagingBoot("libmise.SetFocus(::d);\n::d.b.SetFocus();\nlibmise.OnCancel();"),
         {{"data/doc/title.mse",
           Document("document stName=title\nlayer stName=b layerID=1\nscript\n"
                    "function OnCancel() {\n  throw \"b.OnCancel fails\";\n}\nend\n")}},
         {"kst: data/doc/title.mse (layer b):2: b.OnCancel fails"}},
        {"two documents of one name",
         "foreach (name in [\"a\", \"b\"]) libmise.LoadMise(\"data/doc/\" + name + \".mse\")"
         ".pl.BeginStage(0);\nExitGame();\n",
         {{"data/doc/a.mse",
           Document("document stName=title\nscript\nfunction Init() { throw \"a fails\"; }\n"
                    "end\n")},
          {"data/doc/b.mse",
           Document("document stName=title\nscript\n\nfunction Init() { throw \"b fails\"; }\n"
                    "end\n")}},
         {"kst: data/doc/a.mse:1: a fails", "kst: data/doc/b.mse:2: b fails"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinesOfGame(c.boot, c.files), c.lines);
    }
}

// A layer whose parentID names no layer, the layer itself, or a layer that hangs from it is said
// once, with the document's file and the layer; the document is staged all the same, every
// layer of it.
TEST(LoadFailureTest, ALayerWhoseParentCannotHoldItIsSaidAndTheDocumentStages) {
    KST_SKIP_WITHOUT_TREES();
    const Bytes document = Document("document stName=title\n"
                                    "layer stName=good layerID=1\n"
                                    "layer stName=child layerID=6 parentID=1\n"
                                    "layer stName=lost layerID=2 parentID=7\n"
                                    "layer stName=self layerID=3 parentID=3\n"
                                    "layer stName=x layerID=4 parentID=5\n"
                                    "layer stName=y layerID=5 parentID=4\n");
    const std::vector<std::string> lines = LinesOfGame(
        "local d = libmise.LoadMise(\"data/doc/bad.mse\");\n"
        "if (d.pl.BeginStage(0) != 0) throw \"not staged\";\n"
        "foreach (name in [\"good\", \"lost\", \"self\", \"y\"])\n"
        "    if (!(name in d)) throw name + \" is not staged\";\n"
        "if (d.good.child.parentID != 1 || d.y.x.parentID != 5) throw \"parents lost\";\n"
        "ExitGame();\n",
        {{"data/doc/bad.mse", document}});
    const std::string prefix = "kst: data/doc/bad.mse: layer ";
    const std::string drawn = ": it is drawn without a parent";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         prefix + "\"lost\" (layerID 2) names parentID 7, which no layer of the "
                                  "document has" + drawn,
                         prefix + "\"self\" (layerID 3) names parentID 3, which is the layer "
                                  "itself" + drawn,
                         prefix + "\"y\" (layerID 5) names parentID 4, which hangs from it" +
                             drawn}));
}

// A document that shows itself, loaded again and again: each load says why its nested document is
// not loaded, under the same limit as every failure of the program's own, so 20,000 loads do not
// write 20,000 lines; what was held back is counted.
TEST(LoadFailureTest, ADocumentLoadedOverAndOverDoesNotFloodTheConsole) {
    KST_SKIP_WITHOUT_TREES();
    constexpr int kLoads = 20000, kPerUpdate = 500;
    const Bytes document = Document("document stName=self\n"
                                    "resource MiseFileResource resourceID=1 stName=inner\n"
                                    "nested stFilePath=data/doc/self stFileExt=mse\n");
    const std::vector<std::string> lines = LinesOfGame(
        "::loads <- 0;\n"
        "tarn.SetGlobalUpdateFunction(function() {\n"
        "    for (local i = 0; i < " + std::to_string(kPerUpdate) + "; ++i)\n"
        "        libmise.LoadMise(\"data/doc/self.mse\");\n"
        "    if ((::loads += " + std::to_string(kPerUpdate) + ") >= " + std::to_string(kLoads) +
            ") ExitGame();\n"
        "});\n",
        {{"data/doc/self.mse", document}});
    const std::string said = "kst: data/doc/self.mse: the nested document shows a document that "
                             "contains it, and is not loaded";
    const std::string heldPrefix = "kst: ", heldSuffix = " more failures not shown";
    long shown = 0, held = 0;
    for (const std::string& line : lines) {
        if (line == said) {
            ++shown;
        } else if (line.rfind(heldPrefix, 0) == 0 && line.size() > heldSuffix.size() &&
                   line.compare(line.size() - heldSuffix.size(), heldSuffix.size(),
                                heldSuffix) == 0) {
            held += std::stol(line.substr(heldPrefix.size()));
        } else {
            ADD_FAILURE() << "a line of another kind: " << line;
        }
    }
    EXPECT_EQ(shown + held, kLoads);
    // At most a burst of ten lines in each ten seconds, however long the loads take here.
    EXPECT_LT(lines.size(), std::size_t(kLoads / 10)) << lines.size() << " lines";
    EXPECT_GE(shown, 10);
}

} // namespace LoadFailureTestFile
