/*
 * Builds in memory a skinned grid mesh and an animation take to move it. Model fills one block
 * with vertices, skin weights, indices and a single subset, then hangs it under the root beside
 * plain nodes. Sway makes a chain of nodes named through BoneName, as the skin's bones are, so a
 * take with at least as many nodes as the model has bones names every bone.
 */
#pragma once
// The skinned model and the swaying take the mesh benchmarks share.
#include "tools/lib/MeshWriter.h"
#include "tools/lib/TakeWriter.h"

#include <string>

namespace bench {

constexpr int kColumns = 40, kRows = 25; // 1,000 quads: 2,000 triangles

inline std::string BoneName(int i) {
    return "bone" + std::to_string(i);
}

// A grid of quads in pixels, each vertex following one of `bones` bones.
inline Tools::MeshFile Model(int nodes, int bones) {
    Tools::MeshBlockRecord b;
    Tools::MeshStreamSet set;
    Tools::MeshSkinRecord skin;
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x <= kColumns; ++x) {
            b.positions.insert(b.positions.end(), {100.0f + 10 * x, 100.0f + 10 * y, 0.0f});
            set.texCoords.insert(set.texCoords.end(), {float(x) / kColumns, float(y) / kRows});
            // Needs bones of at least 1, and at most 256 for the index to fit a byte. With 4
            // bones, x = 3 and y = 4 give bone 3, and its partner wraps to 0.
            const auto bone = std::uint8_t((x + y) % bones);
            skin.weights.push_back(
                {{0.5f, 0.5f, 0}, {bone, std::uint8_t((bone + 1) % bones), 0, 0}});
        }
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            // A row holds 41 vertices, one more than its quads: x = 2, y = 1 gives i = 43 and down
            // = 84.
            const std::uint32_t i = std::uint32_t(y * (kColumns + 1) + x), down = i + kColumns + 1;
            b.indices.insert(b.indices.end(), {i, i + 1, down, down, i + 1, down + 1});
        }
    for (int i = 0; i < bones; ++i)
        skin.bones.push_back({BoneName(i), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}});
    b.streamSets = {set};
    b.skin = skin;
    b.materials = {"none"};
    const std::uint32_t vertices = (kColumns + 1) * (kRows + 1);
    b.subsets = {{0, 0, vertices, kColumns * kRows * 2, {0}}};

    Tools::MeshFile f;
    f.root.name = "root";
    Tools::MeshNodeRecord body;
    body.kind = 2;
    body.name = "body";
    body.block = b;
    f.root.children.push_back(body);
    for (int i = 0; i < nodes; ++i) {
        Tools::MeshNodeRecord plain;
        plain.name = "joint" + std::to_string(i);
        plain.local[12] = 1.0f;
        f.root.children.push_back(plain);
    }
    return f;
}

// A chain of `nodes` nodes, each swaying over three keys in a 1,000-unit motion.
inline Tools::TakeFile Sway(int nodes) {
    Tools::TakeFile t;
    t.motions = {{"sway", 0, 1000}};
    t.root.name = "root";
    Tools::TakeNodeRecord* parent = &t.root;
    for (int i = 0; i < nodes; ++i) {
        Tools::TakeNodeRecord n{BoneName(i), true, {}, {}};
        n.motions = {{{{0, 400, 800}, {{0, 0, 0, 0}, {2, 1, 0, 0}, {0, 0, 0, 0}}},
                      {{0, 500}, {{0, 0, 0, 1}, {0, 0, 0.0998f, 0.995f}}},
                      {{0}, {{1, 1, 1, 0}}}}};
        parent->children.push_back(n);
        // Points at the stored copy, not the local n; each node gets one child, so no later push
        // moves it.
        parent = &parent->children.back();
    }
    return t;
}

} // namespace bench
