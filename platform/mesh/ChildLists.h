#pragma once
// The depth-first child lists of mesh and take files: a signed count (none below 1), then each
// child's record followed by its own child list. Lists nest as deep as the file says, so they
// are read with a stack of our own rather than by recursion.
#include "platform/mesh/EntryReader.h"

#include <cstdint>
#include <vector>

namespace VL4 {

// readChild(parent) reads one child record, appends the node and returns it (null on
// failure). Every count must leave room for that many records of at least minRecordBytes.
template <class Node, class ReadChild>
bool ReadChildLists(EntryReader& reader, Node* root, std::uint32_t minRecordBytes,
                    ReadChild readChild) {
    struct Pending {
        Node* parent;
        std::uint32_t left;
    };
    std::vector<Pending> pending;
    auto readCount = [&](Node* parent) {
        std::int32_t count;
        if (!reader.I32(&count)) return false;
        if (count < 1) return true;
        if (!reader.Fits(std::uint32_t(count), minRecordBytes)) return false;
        pending.push_back({parent, std::uint32_t(count)});
        return true;
    };
    if (!readCount(root)) return false;
    while (!pending.empty()) {
        if (pending.back().left == 0) {
            pending.pop_back();
            continue;
        }
        --pending.back().left;
        Node* child = readChild(pending.back().parent);
        if (!child || !readCount(child)) return false;
    }
    return true;
}

} // namespace VL4
