#pragma once
// Sample meshes, takes and materials for the mesh tests, and a place to load them from.
#include "platform/files/PackageSet.h"
#include "platform/gfx/Graphics.h"
#include "platform/mesh/EntryWriter.h"
#include "platform/mesh/Mesh.h"
#include "platform/mesh/Take.h"
#include "tests/support/HeadlessDevice.h"
#include "tests/support/TempDir.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/MaterialWriter.h"
#include "tools/lib/MeshWriter.h"
#include "tools/lib/TakeWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace meshtest {

inline std::array<float, 16> Translation(float x, float y, float z) {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

// A quad of four vertices and two triangles with texture coordinates, two materials and two
// subsets, optionally skinned to two bones.
inline Tools::MeshBlockRecord QuadBlock(bool skinned) {
    Tools::MeshBlockRecord b;
    b.flags = 5;
    b.vectorA[0] = -1;
    b.vectorB[0] = 1;
    b.centre[0] = 0.25f;
    b.centre[1] = 0.5f;
    b.centre[2] = 0.75f;
    b.carried = 0xA1A1A1A1;
    b.indices = {0, 1, 2, 2, 1, 3};
    b.positions = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    b.skippedCount = 2;
    b.materials = {"mat/a", "mat/b"};
    b.subsets = {{0, 0, 4, 1, {1}}, {3, 0, 4, 1, {0, 7, 8, 9}}};
    b.streamSets = {
        {{}, {0, 0, 1, 0, 0, 1, 1, 1}, {}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, {9, 9, 9, 8, 8, 8, 7, 7, 7, 6, 6, 6}}};
    if (skinned) {
        Tools::MeshSkinRecord skin;
        skin.weights = {{{1, 0, 0}, {0, 1, 0, 0}},
                        {{0.5f, 0.5f, 0}, {0, 1, 0, 0}},
                        {{0, 1, 0}, {0, 1, 0, 0}},
                        {{0.25f, 0.25f, 0.25f}, {1, 0, 1, 0}}};
        skin.bones = {{"hip", Translation(1, 2, 3)}, {"knee", Translation(-1, 0, 0)}};
        b.skin = skin;
    }
    b.trailing = 0xB2B2B2B2;
    return b;
}

// root -> body (geometry) -> tip; root -> arm (kind 1) -> hand (kind 3).
inline Tools::MeshFile SampleMesh(bool skinned = true) {
    Tools::MeshFile f;
    f.root.name = "root";
    f.root.local = Translation(100, 100, 100);
    f.root.value = 7;
    Tools::MeshNodeRecord body;
    body.kind = 2;
    body.name = "body";
    body.local = Translation(1, 0, 0);
    body.value = 11;
    body.block = QuadBlock(skinned);
    Tools::MeshNodeRecord tip;
    tip.name = "tip";
    tip.local = Translation(0, 2, 0);
    tip.value = 12;
    body.children.push_back(tip);
    Tools::MeshNodeRecord arm;
    arm.kind = 1;
    arm.name = "arm";
    arm.value = 13;
    Tools::MeshNodeRecord hand;
    hand.kind = 3;
    hand.name = "hand";
    hand.value = 14;
    arm.children.push_back(hand);
    f.root.children = {body, arm};
    return f;
}

// A curve of keys at the times with the values (x, y, z, w).
inline Tools::TakeCurveRecord Curve(std::vector<std::uint32_t> times,
                                    std::vector<std::array<float, 4>> values) {
    return {std::move(times), std::move(values)};
}

// One motion that holds a node still at translation t.
inline Tools::TakeMotionCurves Still(float x, float y, float z) {
    return {Curve({0}, {{x, y, z, 0}}), Curve({0}, {{0, 0, 0, 1}}), Curve({0}, {{1, 1, 1, 0}})};
}

// Files written to a temporary folder and read as plain files (no package set is current).
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override { VL4::PackageSet::ClearCurrent(); }
    std::string Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(TestSupport::WriteBytes(path, bytes));
        return path;
    }
    TestSupport::TempDir dir;
};

// Meshes and takes loaded by a graphics object from plain files.
class LoaderFixture : public FileFixture {
protected:
    std::shared_ptr<VL4::_Mesh> LoadMesh(const std::vector<std::uint8_t>& bytes) {
        return gfx->LoadMesh(Put("m.msh", bytes).c_str());
    }
    std::shared_ptr<VL4::_Take> LoadTake(const std::vector<std::uint8_t>& bytes) {
        return gfx->LoadTake(Put("t.tak", bytes).c_str());
    }
    TestSupport::HeadlessGraphics gfx;
};

// A u32 field of a good file and the value that damages it.
struct FieldPatch {
    const char* field;
    std::size_t offset;
    std::uint32_t expected; // what the good file holds there
    std::uint32_t value;
};

// Each patch applied alone to the good file must make `load` refuse it.
template <class Load>
void ExpectPatchesRefused(const std::vector<std::uint8_t>& good,
                          const std::vector<FieldPatch>& patches, Load load) {
    for (const auto& p : patches) {
        SCOPED_TRACE(p.field);
        ASSERT_EQ(p.expected, Tools::GetU32(good, p.offset));
        auto bad = good;
        Tools::PutU32(bad, p.offset, p.value);
        EXPECT_FALSE(load(bad));
    }
}

// The good file cut short at every stride-th length from `from`, and by its last byte alone,
// must be refused. A stride prime to 4 puts the cuts at every offset inside the fields.
template <class Load>
void ExpectCutsRefused(const std::vector<std::uint8_t>& good, std::size_t from, std::size_t stride,
                       Load load) {
    std::vector<std::size_t> cuts;
    for (std::size_t n = from; n < good.size(); n += stride)
        cuts.push_back(n);
    cuts.push_back(good.size() - 1);
    for (std::size_t n : cuts) {
        SCOPED_TRACE(n);
        ASSERT_FALSE(load(std::vector<std::uint8_t>(good.begin(), good.begin() + long(n))));
    }
}

// The bytes of a device buffer.
inline std::vector<std::uint8_t> BufferBytes(port::d3d9::BufferResource* buffer) {
    std::vector<std::uint8_t> out;
    if (buffer) VL4::AppendBufferBytes(out, *buffer, buffer->Size());
    return out;
}

template <class T> std::vector<std::uint8_t> AsBytes(const std::vector<T>& v) {
    std::vector<std::uint8_t> out(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}

} // namespace meshtest
