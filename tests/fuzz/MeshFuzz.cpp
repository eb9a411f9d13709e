// Mesh files: read as a plain file by a headless graphics object (the material files a mesh
// names are looked up as plain files too), then instanced by a mesh player that updates, sorts
// and draws every node. A mesh that loads must save, the saved file must load, and saving that
// again must give the same bytes.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/PackageSet.h"
#include "platform/gfx/GraphicsContext.h"
#include "platform/mesh/Mesh.h"
#include "platform/mesh/MeshPlayer.h"
#include "tests/platform/mesh/MeshFixtures.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"
#include "tools/lib/MeshWriter.h"

using namespace KstFuzz;

namespace {

constexpr int kSize = 16;

// Made once: a device per input would make each run mostly start-up.
TestSupport::HeadlessGraphics& Graphics() {
    static auto* gfx = [] {
        VL4::PackageSet::ClearCurrent();
        EnterScratchFolder();
        auto* g = new TestSupport::HeadlessGraphics(kSize, kSize);
        if (!g->Ok()) Fail("no headless device");
        return g;
    }();
    return *gfx;
}

void CheckTree(const VL4::_Mesh& mesh) {
    for (std::uint32_t i = 0; i < mesh.GetNodeCount(); ++i) {
        const VL4::MeshNode* node = mesh.GetNode(i);
        if (node->GetIndex() != i) Fail("a node at another index");
        const VL4::MeshNode* parent = node->GetParent();
        if ((i == 0) != (parent == nullptr) || (parent && parent->GetIndex() >= i))
            Fail("a parent that does not come before its child");
    }
}

void Draw(const std::shared_ptr<VL4::_Mesh>& mesh) {
    auto& gfx = Graphics();
    VL4::MeshPlayer player;
    if (!player.SetMesh(mesh, nullptr)) return;
    player.UpdateNodes();
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    player.SortVertexNodeByMatrixAndName(view);
    player.SortVertexNodeByName();
    auto ctx = gfx->GetContext();
    if (!ctx->BeginScene()) return;
    player.Render(*ctx);
    ctx->EndScene();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& gfx = Graphics();
    const std::string path = ScratchFile("fuzz.msh", Bytes(data, data + size));
    auto mesh = gfx->LoadMesh(path.c_str());
    if (!mesh) return 0;
    CheckTree(*mesh);
    Draw(mesh);
    if (!mesh->Save("saved.msh")) Fail("a loaded mesh does not save");
    const Bytes saved = TestSupport::ReadBytes(ScratchFolder() + "/saved.msh");
    auto again = gfx->LoadMesh("saved.msh");
    if (!again) Fail("a saved mesh does not load");
    if (again->GetNodeCount() != mesh->GetNodeCount()) Fail("a saved mesh lost nodes");
    if (!again->Save("saved.msh") || TestSupport::ReadBytes(ScratchFolder() + "/saved.msh") != saved)
        Fail("a saved mesh saves differently");
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds = {{"skinned", Tools::WriteMesh(meshtest::SampleMesh(true))},
                               {"rigid", Tools::WriteMesh(meshtest::SampleMesh(false))},
                               {"tagged", {'V', 'L', 'M', 'S'}}};
    // A block whose subsets name materials out of range and reach past its buffers.
    auto stray = meshtest::SampleMesh(false);
    auto& block = *stray.root.children[0].block;
    block.subsets = {{0, 0, 4, 9, {5}}, {4, 0, 4, 1, {1, 0}}};
    seeds.push_back({"stray-subsets", Tools::WriteMesh(stray)});
    return seeds;
}

} // namespace KstFuzz
