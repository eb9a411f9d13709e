/*
 * Reads a take into a flat list of nodes, with parents linked by pointer and index, and prepares
 * its key curves for evaluation. Load opens the entry, Read takes the motions, durations and root,
 * and a callback then adds each child node with its curves. The position of a node in the list is
 * its index, which the name lookup and the structure comparison rely on.
 */
#include "platform/mesh/Take.h"

#include "platform/files/PackageFileReader.h"
#include "platform/mesh/ChildLists.h"

namespace VL4 {

bool TakeCurve::Read(EntryReader& reader, int valueFloats) {
    std::uint32_t n, valueCount;
    // Evaluation needs a value at every key, and at least one key.
    if (!reader.U32(&n) || n == 0 || !reader.Fits(n, 4)) return false;
    times.resize(std::size_t(n) + 1);
    for (std::uint32_t i = 0; i < n; ++i)
        if (!reader.U32(&times[i])) return false;
    if (!reader.U32(&valueCount) || valueCount != n ||
        !reader.Fits(n, std::uint32_t(valueFloats) * 4))
        return false;
    keyCount = n;
    // Keys closer than 20 units become a jump one unit before the later key.
    times[n] = kEndMarker;
    // Times 0, 100, 110, 200 become 0, 109, 110, 200. The earlier key is changed only after its
    // own comparison, so every gap is measured on the times as read.
    for (std::uint32_t i = 1; i < n; ++i)
        if (times[i] - times[i - 1] < 20) times[i - 1] = times[i] - 1;
    // Has to follow the loop, which may have moved the first key: 0, 10 turns into 9, 10 and then
    // back into 0, 10.
    times[0] = 0;
    values.assign(std::size_t(n) + 1, Float4{});
    for (std::uint32_t i = 0; i < n; ++i)
        if (!reader.Floats(values[i].v, std::uint32_t(valueFloats))) return false;
    values[n] = values[n - 1];
    return true;
}

bool TakeNode::ReadCurves(EntryReader& reader, std::uint32_t motionCount) {
    if (!reader.String(name) || !reader.U8(&hasCurves)) return false;
    if (hasCurves == 0) return true;
    // Each motion's three curves take at least one key and one value apiece.
    if (!reader.Fits(motionCount, 3 * (4 + 4 + 4 + 12))) return false;
    translation.resize(motionCount);
    rotation.resize(motionCount);
    scale.resize(motionCount);
    for (std::uint32_t m = 0; m < motionCount; ++m)
        if (!translation[m].Read(reader, 3) || !rotation[m].Read(reader, 4) ||
            !scale[m].Read(reader, 3))
            return false;
    return true;
}

void _Take::Clear() {
    nodes_.clear();
    durations_.clear();
    motions_.clear();
    nodeNames_.clear();
}

bool _Take::Load(const char* path) {
    Clear();
    PackageFileReader file;
    bool tagged = false;
    if (!OpenModelEntry(file, path, "VLTK", &tagged) || tagged) return false;
    EntryReader reader(file);
    if (Read(reader)) return true;
    // Drops whatever was read before the failure, so a failed Load leaves an empty take.
    Clear();
    return false;
}

bool _Take::Read(EntryReader& reader) {
    std::uint32_t motions;
    // A motion is at least an empty name, its value and its duration.
    if (!reader.U32(&motions) || !reader.Fits(motions, 4 + 4 + 4)) return false;
    for (std::uint32_t m = 0; m < motions; ++m) {
        std::string name;
        std::uint32_t value;
        if (!reader.String(name) || !reader.U32(&value)) return false;
        // A repeated name keeps the last value, while the durations still have one item per
        // motion.
        motions_[name] = value;
    }
    durations_.resize(motions);
    for (auto& d : durations_)
        if (!reader.U32(&d)) return false;

    auto root = std::make_unique<TakeNode>();
    // The root has only a name and a flag here; no curves are read for it, and its name is not
    // entered in the lookup.
    if (!reader.String(root->name) || !reader.U8(&root->hasCurves)) return false;
    nodes_.push_back(std::move(root));

    return ReadChildLists(reader, nodes_[0].get(), TakeNode::kMinRecordBytes,
                          [&](TakeNode* parent) -> TakeNode* {
                              auto node = std::make_unique<TakeNode>();
                              if (!node->ReadCurves(reader, motions)) return nullptr;
                              // Taken before the push, so it equals the position the node is about
                              // to get. Growing the list moves the owning pointers but not the
                              // nodes, so parent pointers stay valid.
                              node->index = std::uint32_t(nodes_.size());
                              node->parent = parent;
                              // emplace leaves an existing entry alone, so the first node of a
                              // name wins.
                              nodeNames_.emplace(node->name, node->index);
                              nodes_.push_back(std::move(node));
                              return nodes_.back().get();
                          });
}

bool _Take::HasSameStructure(const _Take& other) const {
    if (nodes_.size() != other.nodes_.size()) return false;
    // Starts at 1 because the root has no parent to compare.
    for (std::size_t i = 1; i < nodes_.size(); ++i)
        if (nodes_[i]->parent->index != other.nodes_[i]->parent->index) return false;
    return true;
}

std::int32_t _Take::FindNodeIndex(const std::string& name) const {
    auto it = nodeNames_.find(name);
    return it == nodeNames_.end() ? -1 : std::int32_t(it->second);
}

} // namespace VL4
