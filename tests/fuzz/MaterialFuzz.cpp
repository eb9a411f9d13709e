// Material files: read as a plain file of any version; one that reads must save as a file that
// reads back with every field the same, to the bit.

#include "tests/fuzz/FuzzHarness.h"

#include "platform/files/PackageSet.h"
#include "platform/mesh/Material.h"
#include "tools/lib/MaterialWriter.h"

#include <cstring>

using namespace KstFuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A static initializer runs once per process, before the first file is written. Changing
    // directory here is what makes the bare name "saved.mat" below land in the scratch folder.
    static const bool entered = [] {
        VL4::PackageSet::ClearCurrent();
        EnterScratchFolder();
        return true;
    }();
    (void)entered;
    const std::string path = ScratchFile("fuzz.mat", Bytes(data, data + size));
    VL4::Material m;
    if (!m.LoadFile(path.c_str())) {
        // The material is new, so a name or last value that is set here must have come from the
        // refused file.
        if (!m.GetTextureName(1).empty() || m.GetLastValue() != 0)
            Fail("a refused file filled the material");
        return 0;
    }
    if (!m.SaveFile("saved.mat")) Fail("a material that read does not save");
    VL4::Material back;
    if (!back.LoadFile("saved.mat")) Fail("a saved material does not read");
    for (int i = 0; i < VL4::Material::kTextureCount; ++i)
        if (back.GetTextureName(i) != m.GetTextureName(i)) Fail("a name changed");
    // Compares bytes, not floats: a NaN is unequal to itself even when preserved, and == would
    // miss a change from 0.0 to -0.0.
    if (std::memcmp(back.GetParameters(), m.GetParameters(), 16 * sizeof(float)) != 0 ||
        std::memcmp(back.GetValues(), m.GetValues(), 3 * sizeof(std::uint32_t)) != 0 ||
        back.GetLastValue() != m.GetLastValue())
        Fail("a value changed");
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    // One seed for each version from 11 to 17, so mutations start from every layout in that range.
    for (std::uint32_t v = 11; v <= 17; ++v) {
        Tools::MaterialFile m;
        m.version = v;
        for (int i = 0; i < 5; ++i)
            m.names[i] = std::string("tex/t").append(1, char('0' + i));
        for (int i = 0; i < 16; ++i)
            m.parameters[i] = float(i) / 16.0f;
        m.values[0] = 1;
        m.lastValue = 2;
        seeds.push_back({std::string("v").append(std::to_string(v)), Tools::WriteMaterial(m)});
    }
    return seeds;
}

} // namespace KstFuzz
