#pragma once
// A skeletal animation read from a take file: a node tree whose nodes carry, for each motion,
// key curves of translation, rotation (a quaternion) and scale.
#include "platform/mesh/AlignedMatrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace VL4 {

class EntryReader;

// One key curve: n key times ending in the marker 0xFFFFFFFF, and n + 1 values whose last
// repeats the one before, so the value after any key can be read without a test.
struct TakeCurve {
    static constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;

    std::uint32_t keyCount = 0;
    std::vector<std::uint32_t> times;
    std::vector<Float4> values;

    // valueFloats: 3 (stored with a zero fourth component) or 4. False for a curve without
    // keys, with a value count unlike its key count, or that does not fit in the entry.
    bool Read(EntryReader& reader, int valueFloats);
};

class TakeNode {
public:
    // The fewest bytes a child record takes: an empty name, its curve flag and a child count.
    static constexpr std::uint32_t kMinRecordBytes = 4 + 1 + 4;

    virtual ~TakeNode() = default;

    // Name, curve flag and, when flagged, the three curves of every motion.
    bool ReadCurves(EntryReader& reader, std::uint32_t motionCount);

    std::uint32_t index = 0;
    TakeNode* parent = nullptr;
    std::string name;
    std::uint8_t hasCurves = 0;
    // motionCount each when hasCurves, else empty.
    std::vector<TakeCurve> translation, rotation, scale;
};

class _Take {
public:
    _Take() = default;
    _Take(const _Take&) = delete;
    _Take& operator=(const _Take&) = delete;

    // Reads the path from the current package set. False when it cannot be opened, begins
    // with "VLTK", or is cut short or damaged anywhere.
    bool Load(const char* path);
    // Same node count and, from node 1 on, the same parent indexes; names are not compared.
    bool HasSameStructure(const _Take& other) const;

    std::uint32_t GetNodeCount() const { return std::uint32_t(nodes_.size()); }
    const TakeNode* GetNode(std::uint32_t index) const {
        return index < nodes_.size() ? nodes_[index].get() : nullptr;
    }
    std::uint32_t GetMotionCount() const { return std::uint32_t(durations_.size()); }
    std::uint32_t GetDuration(std::uint32_t motion) const { return durations_[motion]; }
    const std::map<std::string, std::uint32_t>& GetMotions() const { return motions_; }
    // Index of the first node after the root with that name; -1 when none has it.
    std::int32_t FindNodeIndex(const std::string& name) const;

private:
    void Clear();
    bool Read(EntryReader& reader);

    std::vector<std::unique_ptr<TakeNode>> nodes_;
    std::vector<std::uint32_t> durations_;
    std::map<std::string, std::uint32_t> motions_;
    std::unordered_map<std::string, std::uint32_t> nodeNames_;
};

} // namespace VL4
