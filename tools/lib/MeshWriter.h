#pragma once
// Mesh files (version 17): a header, the root record and the depth-first child lists, with
// vertex blocks and skins laid out as the mesh loader reads them. Counts are written from the
// data given, so damaged files are made by changing the bytes afterwards.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tools {

struct MeshSubsetRecord {
    std::uint32_t startIndex = 0;
    std::uint32_t minVertexIndex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t primitiveCount = 0;
    // Written as k and then k words; the first is the material index.
    std::vector<std::uint32_t> entries{0};
};

// One stream set: each part is written with its flag set when it is not empty (12, 8 and
// 12 bytes a vertex: three floats, two floats, three floats).
struct MeshStreamSet {
    std::vector<float> vectorsA;
    std::vector<float> texCoords;
    std::vector<float> vectorsC;
};

struct SkinWeightRecord {
    float weights[3] = {};
    std::uint8_t bones[4] = {};
};

struct SkinBoneRecord {
    std::string name;
    std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct MeshSkinRecord {
    std::vector<SkinWeightRecord> weights;
    std::vector<SkinBoneRecord> bones;
};

struct MeshBlockRecord {
    std::uint8_t flags = 0;
    float vectorA[3] = {}, vectorB[3] = {};
    float centre[3] = {};
    std::uint32_t carried = 0;
    // Stored with 16-bit entries up to 65535 indices, with 32-bit entries beyond.
    std::vector<std::uint32_t> indices;
    // Three floats a vertex; the vertex count is a third of the length.
    std::vector<float> positions;
    // Records of 12 bytes the loader skips.
    std::uint32_t skippedCount = 0;
    // Without ".mat".
    std::vector<std::string> materials;
    std::vector<MeshSubsetRecord> subsets;
    std::vector<MeshStreamSet> streamSets;
    std::optional<MeshSkinRecord> skin;
    std::uint32_t trailing = 0;
};

struct MeshNodeRecord {
    // 2 carries the block; the block is written for that kind only.
    std::uint32_t kind = 0;
    std::string name;
    std::array<float, 16> local{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::uint32_t value = 0;
    std::uint32_t ignored = 0;
    std::optional<MeshBlockRecord> block;
    std::vector<MeshNodeRecord> children;
};

struct MeshFile {
    std::uint32_t version = 17;
    // The root's kind and block are not stored.
    MeshNodeRecord root;
};

std::vector<std::uint8_t> WriteMesh(const MeshFile& mesh);

} // namespace Tools
