// Take files: read as a plain file, then played. The first four bytes of the input are the
// clock step (signed); the rest is the file. Every motion is started and advanced by the step,
// back by it and by the largest steps both ways, and every node's matrix is brought up to date.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/PackageSet.h"
#include "platform/mesh/Take.h"
#include "platform/mesh/TakePlayer.h"
#include "tests/platform/mesh/MeshFixtures.h"
#include "tools/lib/TakeWriter.h"

#include <limits>

using namespace KstFuzz;

namespace {

// Enough to reach each kind of motion index without making long files slow.
constexpr std::uint32_t kMaxMotions = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VL4::PackageSet::ClearCurrent();
    InputCursor in(data, size);
    const auto step = static_cast<std::int32_t>(in.U32());
    const std::string path = ScratchFile("fuzz.tak", in.Rest());
    auto take = std::make_shared<VL4::_Take>();
    if (!take->Load(path.c_str())) return 0;
    if (!take->HasSameStructure(*take)) Fail("a take unlike itself");
    for (std::uint32_t i = 0; i < take->GetNodeCount(); ++i) {
        const VL4::TakeNode* node = take->GetNode(i);
        if (node->index != i || (i > 0 && (!node->parent || node->parent->index >= i)))
            Fail("a node out of the tree's order");
    }
    VL4::TakePlayer player;
    if (!player.AddTake(take) || !player.AddTake(take)) Fail("a take refused beside itself");
    player.Build();
    const std::uint32_t motions = std::min(take->GetMotionCount(), kMaxMotions);
    for (std::uint32_t m = 0; m < motions; ++m) {
        // The second copy of the take, as the high half of the motion number says.
        if (!player.SetMotion(std::int32_t(m | (m & 1) << 16))) Fail("a motion of the take refused");
        for (std::int32_t s : {step, -step, std::numeric_limits<std::int32_t>::max(),
                               std::numeric_limits<std::int32_t>::min()}) {
            player.Advance(s);
            player.UpdateMatrices();
        }
    }
    // Past the motions and past the takes: refused, the track as it was.
    if (player.SetTake(std::int32_t(take->GetMotionCount())) || player.SetTake(2 << 16))
        Fail("a motion that does not exist started");
    if (auto* node = take->GetNodeCount() > 1 ? take->GetNode(1) : nullptr)
        player.FindNode(node->name);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    using meshtest::Curve;
    Tools::TakeFile f;
    f.motions = {{"walk", 1, 40}, {"idle", 2, 0}, {"jump", 3, 100}};
    f.root.name = "root";
    Tools::TakeNodeRecord hip;
    hip.name = "hip";
    hip.hasCurves = true;
    Tools::TakeMotionCurves moving = {Curve({0, 10, 30}, {{0, 0, 0, 0}, {1, 2, 3, 0}, {4, 5, 6, 0}}),
                                      Curve({0, 20}, {{0, 0, 0, 1}, {0, 0.7071f, 0, 0.7071f}}),
                                      Curve({0}, {{1, 1, 1, 0}})};
    hip.motions = {moving, meshtest::Still(1, 2, 3), moving};
    Tools::TakeNodeRecord knee;
    knee.name = "knee";
    Tools::TakeNodeRecord foot = hip;
    foot.name = "foot";
    knee.children = {foot};
    f.root.children = {hip, knee};
    std::vector<Seed> seeds;
    for (std::int32_t step : {7, -3, 1 << 20}) {
        Bytes prefix;
        PutU32(prefix, std::uint32_t(step));
        const Bytes file = Tools::WriteTake(f);
        prefix.insert(prefix.end(), file.begin(), file.end());
        seeds.push_back({"step" + std::to_string(step), prefix});
    }
    return seeds;
}

} // namespace KstFuzz
