#pragma once
// Chip files ("2DMC") for tests and sample data: the chip records as the reader copies them,
// attached objects and texture descriptors written by their own Save, and the end offsets
// worked out as the file grows.
#include "mise/layout/Map2DLayout.h"
#include "mise/resource/TileResource.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

struct ChipFileChip {
    ChipFileChip() = default;
    ChipFileChip(const Mise::TileInfo& chip) : record(chip) {}
    // Its attached field is set when an object is given; the class id comes from attachedClass.
    Mise::TileInfo record{};
    // Written after the end offset when set: the registered name of its class and the object.
    std::string attachedClass;
    Mise::ISerializable* attached = nullptr;
};

struct ChipFileTexture {
    std::uint32_t resourceID = 0;
    std::string path;
};

struct ChipFileDescription {
    std::uint32_t version = 3;
    std::vector<std::uint8_t> header;
    // Bytes of each chip record: shorter ones are cut, longer ones padded with zeros.
    std::uint32_t recordSize = sizeof(Mise::TileInfo);
    std::vector<ChipFileChip> chips;
    // Version 1: id and path; the others: texture descriptors by class id.
    std::vector<ChipFileTexture> textures;
};

// A chip record with the fields a tile map reads; the rest zero, visible 1.
Mise::TileInfo ChipRecord(std::uint32_t chipID, std::uint32_t textureID, int left, int top,
                          int width, int height);

// A placement of a chip on a tile-map layout, for maps built in code.
inline Mise::ChipLayout Placement(std::uint32_t chipID, int left, int top, float scaleX = 1.0f,
                                  float scaleY = 1.0f, float rotation = 0.0f) {
    Mise::ChipLayout p;
    p.chipID = chipID;
    p.left = left;
    p.top = top;
    p.scaleX = scaleX;
    p.scaleY = scaleY;
    p.rotation = rotation;
    return p;
}

std::vector<std::uint8_t> ChipFileBytes(const ChipFileDescription& file);
bool WriteChipFile(const std::string& path, const ChipFileDescription& file);

} // namespace Tools
