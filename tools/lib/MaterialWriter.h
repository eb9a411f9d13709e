#pragma once
// Material files (".mat") of versions 11 to 17, as the mesh loader reads them.
#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

struct MaterialFile {
    std::uint32_t version = 17;
    std::uint32_t skipped[2] = {};
    // Texture names without extension. Version 11 and older store only name 1; versions 12
    // to 14 names 0 to 3; version 15 and later all five.
    std::string names[5];
    // Sixteen floats from version 14 on; version 13 stores each as a byte, value x 255
    // rounded and clamped to 0..255; older versions store none.
    float parameters[16] = {};
    // Version 16 and later.
    std::uint32_t values[3] = {};
    // Version 17 and later.
    std::uint32_t lastValue = 0;
};

std::vector<std::uint8_t> WriteMaterial(const MaterialFile& material);

} // namespace Tools
