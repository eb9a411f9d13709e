/*
 * Moves a mesh between its packaged file and a flat list of nodes. Loading checks the header,
 * reads the root, then has ReadChildLists call back for the child records, and every new node is
 * appended to nodes_ with its index and parent. Saving walks the same list and rebuilds the nested
 * child counts from the parent links. The two sides must agree byte for byte on the header and on
 * the order of record and count.
 */
#include "platform/mesh/Mesh.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/ReplaceFileContents.h"
#include "platform/gfx/IGraphics.h"
#include "platform/mesh/ChildLists.h"
#include "platform/mesh/EntryWriter.h"

namespace VL4 {

bool _Mesh::Load(const std::shared_ptr<IGraphics>& graphics, const char* path) {
    graphics_ = graphics;
    nodes_.clear();
    PackageFileReader file;
    bool tagged = false;
    if (!OpenModelEntry(file, path, "VLMS", &tagged)) return false;
    // A tagged file is a mesh without nodes.
    if (tagged) return true;
    EntryReader reader(file);
    std::uint32_t version;
    // The graphics check comes first because ReadTree dereferences graphics_ for child nodes. Any
    // failure drops the nodes read so far, so a half-read tree is never left behind.
    if (!graphics_ || !ReadHeader(reader, &version) || !ReadTree(reader, version)) {
        nodes_.clear();
        return false;
    }
    return true;
}

bool _Mesh::Save(const char* path) const {
    if (!path) return false;
    std::vector<std::uint8_t> out;
    if (nodes_.empty()) {
        out.assign({'V', 'L', 'M', 'S'});
        return ReplaceFileContents(path, out.data(), out.size());
    }
    // The header's fields are not kept: zeros and empty strings.
    AppendU32LE(out, kVersion);
    // These runs of 5 and 34 zero bytes match the two skips in ReadHeader.
    AppendZeros(out, 4 + 1);
    AppendString(out, {});
    AppendZeros(out, 16 + 1 + 16 + 1);
    AppendString(out, {});
    // Nodes are in depth-first pre-order, so each record followed by its own child count
    // gives the nested child lists.
    std::vector<std::uint32_t> children(nodes_.size(), 0);
    // For a root with children A and B, where A has a child A1, the list is root, A, A1, B and the
    // counts become 2, 1, 0, 0.
    for (const auto& node : nodes_)
        if (node->GetParent()) ++children[node->GetParent()->GetIndex()];
    nodes_[0]->SaveRoot(out);
    AppendU32LE(out, children[0]);
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        if (!nodes_[i]->Save(out)) return false;
        AppendU32LE(out, children[i]);
    }
    return ReplaceFileContents(path, out.data(), out.size());
}

bool _Mesh::ReadHeader(EntryReader& reader, std::uint32_t* version) {
    std::string ignored;
    return reader.U32(version) && *version == kVersion && reader.Skip(4 + 1) &&
           reader.String(ignored) && reader.Skip(16 + 1 + 16 + 1) && reader.String(ignored);
}

bool _Mesh::ReadTree(EntryReader& reader, std::uint32_t version) {
    auto root = std::make_unique<MeshNode>();
    if (!root->LoadRoot(reader, version)) return false;
    // The root goes in first and keeps its default index 0, so the first child gets index 1.
    nodes_.push_back(std::move(root));

    return ReadChildLists(reader, nodes_[0].get(), MeshNode::kMinRecordBytes,
                          [&](MeshNode* parent) -> MeshNode* {
                              auto node = std::make_unique<MeshNode>();
                              if (!node->Load(*graphics_, reader, version)) return nullptr;
                              // The index is the list size before the append, so it equals the
                              // node's position, which Save relies on when it counts children.
                              node->SetIndex(std::uint32_t(nodes_.size()));
                              node->SetParent(parent);
                              nodes_.push_back(std::move(node));
                              return nodes_.back().get();
                          });
}

} // namespace VL4
