// Whole documents as the program meets them: an "MSE1" file in the scratch game folder, loaded by
// a script through `libmise.LoadMise` (its resources now or, when the first byte is odd,
// deferred) and staged, then played and drawn for some frames by the script host on the headless
// device, changed through the player's script functions, and let go. The folder holds what the
// seeds' documents name: pictures, a font sheet, a chip file, a nested document.
//
// Before that the file is read once on its own. A document that reads must save, and what it
// saved must read back and save the same bytes. The VM has no instruction budget, so scripts a
// mutation changed could run forever: a document whose scripts are not the seeds' own is staged
// with those scripts emptied (the file is written again without them).

#include "tests/fuzz/FuzzDocuments.h"

#include "mise/layout/Map2DLayout.h"
#include "mise/model/MiseData.h"
#include "mise/resource/BitmapFontResource.h"
#include "mise/resource/IFSMeshResource.h"
#include "mise/resource/MiseFileResource.h"
#include "mise/script/ScriptAPI.h"
#include "sqrat/sqrat.h"
#include "tests/support/MemoryFileIO.h"
#include "tools/lib/ChipFileWriter.h"

#include <filesystem>
#include <set>

using namespace KstFuzz;

namespace {

// Takes both the print and the error output of the VM and drops it, so that failing scripts do not
// flood the fuzzer's log.
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// The seeds' documents. Their scripts are the only ones that run.

const char* const Sprites = R"(document stName=sprites screenWidth=64 screenHeight=64 canvasR=0
script
function Init() { ::fuzzFrames <- 0; }
function Update() { ::fuzzFrames++; }
function Draw() {}
end
resource ImageResource resourceID=1 stName=pic stTextureName=pic.png
resource RenderTarget resourceID=2 stName=target image_width=32 image_height=32
resource ImageResource resourceID=3 stName=far stTextureName=C:/maker/game/data/pics/far.png
layer stName=back layerID=1 resourceID=1
key beginFrame=0 activeLength=2 layerX=0 layerY=0
layout SpriteLayout blend=0
key beginFrame=2 activeLength=6 layerX=8 layerY=8
layout SpriteLayout blend=1 scale.x=2 scale.y=2 roll.z=30
timeline keyIndex=1
entry 1 2
entry 3 4
layer stName=child layerID=2 parentID=1 resourceID=2
key beginFrame=0 activeLength=8 layerX=4 layerY=4
layout SpriteLayout alpha=0.5
script
function Update() { layer.alpha = 0.75; local w = layer.width + layer.height; }
end
layer stName=grandchild layerID=3 parentID=2 resourceID=3
key beginFrame=1 activeLength=3
layout SpriteLayout
layer stName=debug layerID=4 resourceID=1 debugOnly=1
key beginFrame=0 activeLength=8
layout SpriteLayout
)";

// The script marks its first push in a slot of its own; without that test the text would grow on
// every update. The glyphs are not described here: SeedDocument adds them, for the same three
// characters that the script pushes.
const char* const Texts = R"(document stName=texts screenWidth=64 screenHeight=64
resource BitmapFontResource resourceID=7 stName=digits stTextureName=data/font/digits.png
layer stName=caption layerID=1
key beginFrame=0 activeLength=8 layerX=2 layerY=2
layout StringLayout fontHeight=12 colorR=255
layer stName=score layerID=2
key beginFrame=0 activeLength=8 layerX=2 layerY=30
layout StringLayout fontHeight=16 vertical=1
script
function Update() {
    if ("pushed" in this || layer.layout == null) return;
    pushed <- true;
    layer.layout.PushBack("12<b>3</b>");
}
end
)";

// The layout has no placements in this text; SeedDocument sets them, and World writes the chip
// file named here.
const char* const Maps = R"(document stName=maps screenWidth=64 screenHeight=64
resource ChipResource resourceID=1 stName=tiles stChipFile=chips.chp
layer stName=map layerID=1 resourceID=1
key beginFrame=0 activeLength=8
layout Map2DLayout
)";

// The second resource names "fuzz", the very file under test, so this document also tries to nest
// itself. The first one names the child that World writes.
const char* const Nests = R"(document stName=nests screenWidth=64 screenHeight=64
resource MiseFileResource resourceID=1 stName=nested
nested stFilePath=child stFileExt=mse
resource MiseFileResource resourceID=2 stName=self
nested stFilePath=fuzz stFileExt=mse
layer stName=nest layerID=1 resourceID=1
key beginFrame=0 activeLength=8 layerX=8 layerY=8
layout MiseLayout
layer stName=picture layerID=2 resourceID=1
key beginFrame=0 activeLength=8 layerX=40 layerY=40
layout SpriteLayout
layer stName=Reserved layerID=3
key beginFrame=0 activeLength=8
layout ReservedLayout
)";

// Used twice: as a seed of its own and as the child.mse that the nesting document loads.
const char* const Child = R"(document stName=child screenWidth=16 screenHeight=16
script
function Update() { ::fuzzChild <- true; }
end
resource ImageResource resourceID=1 stName=pic stTextureName=pic.png
layer stName=dot layerID=1 resourceID=1
key beginFrame=0 activeLength=4
layout SpriteLayout
)";

// The script resizes and refills the layout's mesh on every update, which works on the layout's
// own arrays; the resource's triangle comes from SeedDocument.
const char* const Meshes = R"(document stName=meshes screenWidth=64 screenHeight=64
resource ImageResource resourceID=1 stName=pic stTextureName=pic.png
resource IFSMeshResource resourceID=2 stName=shape
layer stName=mesh layerID=1 resourceID=1
key beginFrame=0 activeLength=8 layerX=8 layerY=8
layout IFSMeshLayout blend=2
script
function Update() {
    local m = layer.layout;
    if (m != null && m.Resize(3, 3)) {
        m.x[1] = 16; m.y[2] = 16;
        foreach (i, n in [0, 1, 2]) m.index[i] = n;
    }
}
end
)";

// The key frames are far longer than the handful of frames a run plays, so no layer runs out while
// the world is being stepped.
const char* const Physics = R"(document stName=physics screenWidth=64 screenHeight=64
resource Physics2DWorldResource resourceID=1 stName=world
resource ImageResource resourceID=2 stName=box image_width=8 image_height=8
layer stName=w layerID=1 resourceID=1
key beginFrame=0 activeLength=100000 resourceID=1
layer stName=a layerID=2 parentID=1 resourceID=2
key beginFrame=0 activeLength=100000 resourceID=2 layerX=10 layerY=0
layout SpriteLayout
layer stName=b layerID=3 parentID=1 resourceID=2
key beginFrame=0 activeLength=100000 resourceID=2 layerX=12 layerY=20
layout SpriteLayout roll.z=20
)";

// What the script host does with a document once it is staged: the player's functions that
// make and drop layers and resources. Fixed text, so it always ends.
const char* const Exercise = R"(
try {
    local pl = ::fuzzDoc.pl;
    pl.SetCurrentFrame(3);
    local made = pl.CreateLayer("SpriteLayout", "made", 0, null);
    local image = pl.CreateResource2D("pic.png");
    if (made != null) {
        if (image != null) made.AssociateResource(image);
        pl.CreateLayerSnap(made);
        pl.DeleteLayer(made);
    }
    pl.CreateBackbufferSnap();
    pl.Suspend();
    pl.Resume();
} catch (e) {}
)";

// Lives for the whole process and is shared by all runs, so each run has to let go of its document
// before the next one starts.
struct Host {
    HSQUIRRELVM vm = nullptr;
    Mise::ScriptAPI api;
    // The exact code bytes of the seeds' scripts, which is the list of what may run.
    std::set<std::vector<std::uint8_t>> scripts;
};

// Builds the document from its description, then finds the objects that need data the text does
// not give and fills them in by type. World and FuzzSeeds both build through here, so the scripts
// collected are those the seeds carry.
std::unique_ptr<Mise::MiseData> SeedDocument(const char* description) {
    std::unique_ptr<Mise::MiseData> document = DescribedDocument(description);
    for (const Mise::ResourcePtr& resource : document->resources) {
        if (auto* font = dynamic_cast<Mise::BitmapFontResource*>(resource.get())) {
            font->glyphs.resize(3);
            font->glyphs[0] = {0, 0, 8, 12, "1"};
            font->glyphs[1] = {8, 0, 8, 12, "2"};
            font->glyphs[2] = {16, 0, 8, 12, "3"};
        }
        if (auto* mesh = dynamic_cast<Mise::IFSMeshResource*>(resource.get())) {
            mesh->mesh.points = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}};
            mesh->mesh.indices = {0, 1, 2};
        }
    }
    // The chip numbers 1 and 2 are those of the two chips World writes to chips.chp; chip 1 is
    // placed twice, the second time with extra transform values.
    for (const Mise::LayerPtr& layer : document->layers)
        for (const auto& key : layer->keyFrames)
            if (auto* map = dynamic_cast<Mise::Map2DLayout*>(key->layout.get()))
                map->SetPlacements({Tools::Placement(1, 0, 0), Tools::Placement(2, 16, 0),
                                    Tools::Placement(1, 8, 24, 2.0f, 1.0f, 30.0f)});
    return document;
}

Bytes FileOf(Mise::MiseData& document) {
    TestSupport::MemoryFileIO out;
    if (!document.SaveFile(&out)) Fail("a document does not save");
    return out.Bytes();
}

// Visits the same places as EmptyStrangeScripts: the document and each layer. A place checked
// there but not collected here would have the seeds' own scripts emptied.
void CollectScripts(Mise::MiseData& document, std::set<std::vector<std::uint8_t>>& into) {
    into.insert(document.script.GetCode());
    for (const Mise::LayerPtr& layer : document.layers) into.insert(layer->script.GetCode());
}

// Builds everything on the first call and only returns it afterwards. The host is never deleted,
// so its VM is not torn down during static destruction at exit.
Host& World() {
    static Host* host = [] {
        EnterDocumentWorld();
        const Bytes png = PatternPicture(16, 16);
        // ScratchFile only joins the name to the folder, so the subfolders are made before files
        // are written into them.
        for (const char* folder : {"data/pics", "data/font"})
            std::filesystem::create_directories(ScratchFolder() + "/" + folder);
        ScratchFile("pic.png", png);
        ScratchFile("data/pics/far.png", png);
        ScratchFile("data/font/digits.png", png);
        Tools::ChipFileDescription chips;
        chips.chips = {{Tools::ChipRecord(1, 30, 0, 0, 8, 8)},
                       {Tools::ChipRecord(2, 30, 8, 8, 8, 8)}};
        chips.textures = {{30, "pic.png"}};
        ScratchFile("chips.chp", Tools::ChipFileBytes(chips));
        ScratchFile("child.mse", DescribedFile(Child));

        auto* h = new Host;
        // Documents and layers without a script are collected too, so the code such a script holds
        // is also in the set.
        for (const char* seed : {Sprites, Texts, Maps, Nests, Child, Meshes, Physics})
            CollectScripts(*SeedDocument(seed), h->scripts);
        h->vm = sq_open(1024);
        sq_setprintfunc(h->vm, Quiet, Quiet);
        Sqrat::Table libmise(h->vm);
        // The table is put in the root before the functions are bound. Squirrel tables are shared
        // by reference, so what Bind adds next is visible to scripts as libmise.
        Sqrat::RootTable(h->vm).Bind("libmise", libmise);
        h->api.Bind(libmise);
        return h;
    }();
    return *host;
}

bool Allowed(const Host& host, const Mise::Script& script) {
    // A script with a file path is refused whatever its code, because the set vouches only for
    // code held in the document. The match is exact, so one changed byte is enough to refuse a
    // script.
    return script.filePath.empty() && host.scripts.count(script.GetCode()) != 0;
}

// Empties every script that is not one of the seeds'; true when one was.
bool EmptyStrangeScripts(const Host& host, Mise::MiseData& document) {
    bool emptied = false;
    auto check = [&](Mise::Script& script) {
        if (Allowed(host, script)) return;
        script.SetSource("", 0);
        // Cleared along with the code, so that the script is no longer marked as compiled once its
        // source is empty.
        script.compiled = false;
        emptied = true;
    };
    check(document.script);
    for (const Mise::LayerPtr& layer : document.layers) check(layer->script);
    return emptied;
}

// Compares the first save with the second, not with the input, which may be a valid file that the
// writer would lay out differently. The flag set here stays off afterwards, so the harness's later
// save of the same document also writes the record alone.
void CheckSavesAndReadsBack(Mise::MiseData& document) {
    // No script files beside the scratch document: the record alone.
    document.use_external_script = false;
    const Bytes saved = FileOf(document);
    // Load gets the record without the file's first 12 bytes: of a 100-byte file it reads 88.
    TestSupport::MemoryFileIO in(Bytes(saved.begin() + 12, saved.end()));
    Mise::MiseData back;
    if (!back.Load(&in, 1)) Fail("a saved document does not read back");
    if (FileOf(back) != saved) Fail("a document read back saves other bytes");
}

// The two kinds of failure are treated differently. The source is the harness's own, so failing to
// compile is an error, while a failure at run time is ignored, since a mutated document can make
// any call throw.
void Run(Host& host, const std::string& source) {
    Sqrat::Script script(host.vm);
    std::string error;
    if (!script.CompileString(source, error, "harness")) Fail("a harness script does not compile");
    script.Run(error);
}

void Frames(Host& host, int count) {
    for (int i = 0; i < count; ++i) {
        host.api.Update();
        host.api.PrepareDraw();
        // Only the drawing runs inside the device's frame; updating and preparing come first, in
        // the order the host is driven here.
        DocumentFrame([&] { host.api.Draw(0.0f, 0.0f); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Comes before the size test, so even an empty first input does the set-up.
    Host& host = World();
    if (size == 0) return 0;
    // The name is fixed because the loading script and the self-nesting document both refer to it.
    const std::string path = ScratchFile("fuzz.mse", Bytes(data + 1, data + size));
    {
        // The block ends this copy's life before the script loads the document, so the two are
        // never alive together.
        Mise::MiseData document;
        if (!document.LoadFromFile(path.c_str(), false)) return 0;
        const bool emptied = EmptyStrangeScripts(host, document);
        CheckSavesAndReadsBack(document);
        // The file is rewritten only when a script was emptied; otherwise the script loads the
        // mutated bytes exactly as they came. The document's references to itself read the emptied
        // file too.
        if (emptied) ScratchFile("fuzz.mse", FileOf(document));
    }
    // Only the lowest bit counts: 1 or 3 passes true as a second argument, and 0 or 2 passes none.
    const std::string deferred = (data[0] & 1) ? ", true" : "";
    // The slot is created as null first, because plain assignment needs an existing slot. If
    // loading throws, it stays null, and the later scripts fail inside their own try blocks.
    Run(host, "::fuzzDoc <- null; try { ::fuzzDoc = libmise.LoadMise(\"fuzz.mse\"" + deferred +
                  "); ::fuzzDoc.pl.BeginStage(0); } catch (e) {}");
    Frames(host, 3);
    Run(host, Exercise);
    Frames(host, 2);
    // EndStage has its own try block, so the reference is dropped and ClearMise is called even
    // when staging never succeeded.
    Run(host, "try { ::fuzzDoc.pl.EndStage(); } catch (e) {} ::fuzzDoc = null; "
              "libmise.ClearMise();");
    // Gives the host one more pass to drop what it still holds before the check below.
    Frames(host, 1);
    // The host is shared, so a document left here would go on playing during later inputs and make
    // their results depend on this one.
    if (!host.api.ActiveDocuments().empty() || host.api.PendingCount() != 0)
        Fail("a document outlived its script and the host");
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    // The set-up comes first because documents are built and saved in the world it prepares.
    World();
    std::vector<Seed> seeds;
    const std::pair<const char*, const char*> documents[] = {
        {"sprites", Sprites}, {"texts", Texts},   {"maps", Maps},      {"nests", Nests},
        {"child", Child},     {"meshes", Meshes}, {"physics", Physics}};
    for (const auto& [name, description] : documents) {
        const Bytes file = FileOf(*SeedDocument(description));
        // Each document gives two seeds with the same file bytes; only the option byte differs, 0
        // to load resources at once and 1 to defer them.
        seeds.push_back(Prefixed(name, 0, file));
        seeds.push_back(Prefixed(std::string(name) + "-deferred", 1, file));
    }
    return seeds;
}

} // namespace KstFuzz
