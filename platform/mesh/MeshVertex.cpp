/*
 * Reads one mesh block from an entry into device buffers and plain fields, writes it back in the
 * same order, and binds its buffers to a context. Load fixes the order of the parts: vertex and
 * index counts come first, because the subsets, the extra streams and the skin follow them in the
 * entry. The vertex streams share one list, which kindStart_ and kindCount_ divide by kind, and
 * both Save and the binding methods find their streams through those two tables. Save takes index
 * and vertex data back out of the device buffers, as no other copy is kept here.
 */
#include "platform/mesh/MeshVertex.h"

#include "platform/files/ByteOrder.h"
#include "platform/gfx/IGraphicsContext.h"
#include "platform/mesh/EntryReader.h"
#include "platform/mesh/EntryWriter.h"
#include "platform/mesh/MeshBuffers.h"

namespace VL4 {

namespace {

// Lists longer than this keep 32-bit entries.
constexpr std::uint32_t kMaxShortIndices = 65535;
// Bytes per vertex of an extra stream, indexed by StreamKind, so the order must match that enum.
constexpr std::uint32_t kElementBytes[3] = {12, 8, 12};

} // namespace

// Each step starts where the previous one stopped in the reader, so the calls cannot be reordered.
// A false return leaves the fields read so far in place; the object is complete only after true.
bool MeshVertex::Load(IGraphics& graphics, EntryReader& reader, std::uint32_t) {
    if (!reader.U8(&flags_) || !reader.Floats(vectorA_, 3) || !reader.Floats(vectorB_, 3) ||
        !reader.Floats(centre_, 3) || !reader.U32(&carried_))
        return false;
    if (!ReadIndicesAndPositions(graphics, reader)) return false;
    std::uint32_t skipped;
    // The product is taken in 64 bits: 536870912 records are 6442450944 bytes, which 32 bits would
    // cut down to 2147483648 and so skip to the wrong place.
    if (!reader.U32(&skipped) || !reader.Skip(std::uint64_t(skipped) * 12)) return false;
    std::uint32_t materials;
    // The count is checked against the remaining bytes before the resize, so a damaged count
    // cannot ask for a huge list.
    if (!reader.U32(&materials) || !reader.Fits(materials, 4)) return false;
    materialNames_.resize(materials);
    for (auto& name : materialNames_) {
        if (!reader.String(name)) return false;
        // Save cuts these four characters off again, so the two must change together.
        name += ".mat";
    }
    if (!ReadSubsets(reader) || !ReadStreamSets(graphics, reader)) return false;
    if (!reader.U32(&hasSkin_)) return false;
    if (hasSkin_ != 0) {
        skin_ = std::make_unique<Skin>();
        if (!skin_->Load(graphics, reader, 0, vertexCount_)) return false;
    }
    return reader.U32(&trailing_);
}

bool MeshVertex::ReadIndicesAndPositions(IGraphics& graphics, EntryReader& reader) {
    if (!reader.U32(&indexCount_)) return false;
    // The entry stores no width; it follows from the number of indices, not from their values.
    // 65535 indices are read as 16-bit entries, 65536 as 32-bit ones.
    wideIndices_ = indexCount_ > kMaxShortIndices;
    std::uint32_t largest = 0;
    if (indexCount_ > 0) {
        indexBuffer_ = ReadIndexBuffer(graphics, reader, indexCount_, wideIndices_, &largest);
        if (!indexBuffer_) return false;
    }
    // The vertex count comes after the indices in the entry, so their range can only be checked
    // here. With a largest index of 7, eight vertices pass and seven fail.
    if (!reader.U32(&vertexCount_) || !reader.Fits(vertexCount_, 12)) return false;
    // An index past the vertices would make the device read outside the streams.
    if (indexCount_ > 0 && largest >= vertexCount_) return false;
    if (vertexCount_ > 0) {
        streams_[0] = ReadVertexBuffer(graphics, reader, vertexCount_ * 12, 12);
        if (!streams_[0]) return false;
    }
    return true;
}

bool MeshVertex::ReadSubsets(EntryReader& reader) {
    std::uint32_t count;
    // Five 32-bit fields are the least a subset takes, when it has no entries.
    if (!reader.U32(&count) || !reader.Fits(count, 5 * 4)) return false;
    subsets_.resize(count);
    for (auto& s : subsets_) {
        std::uint32_t k;
        if (!reader.U32(&s.startIndex) || !reader.U32(&s.minVertexIndex) ||
            !reader.U32(&s.vertexCount) || !reader.U32(&s.primitiveCount) || !reader.U32(&k))
            return false;
        // A record has room for four entries.
        if (k > 4) return false;
        // Slots beyond k keep their zero, so a subset without entries reports material index 0.
        // The count is kept so that Save writes the same number of entries.
        s.entryCount = k;
        for (std::uint32_t i = 0; i < k; ++i)
            if (!reader.U32(&s.entries[i])) return false;
    }
    return true;
}

bool MeshVertex::ReadStreamSets(IGraphics& graphics, EntryReader& reader) {
    std::uint32_t sets;
    if (!reader.U32(&sets) || !reader.Fits(sets, 3 * 4)) return false;
    // The entry interleaves the kinds set by set, so they are gathered apart first and joined into
    // one list afterwards.
    std::vector<std::shared_ptr<D3D9VertexBuffer>> kinds[3];
    for (std::uint32_t s = 0; s < sets; ++s) {
        for (int k = 0; k < 3; ++k) {
            std::uint32_t flag;
            if (!reader.U32(&flag)) return false;
            if (flag == 0) continue;
            // The room is checked per stream, since the check on the set count covered just the
            // three flags of each set.
            if (!reader.Fits(vertexCount_, kElementBytes[k])) return false;
            std::shared_ptr<D3D9VertexBuffer> vb;
            if (vertexCount_ > 0) {
                vb = ReadVertexBuffer(graphics, reader, vertexCount_ * kElementBytes[k],
                                      kElementBytes[k]);
                if (!vb) return false;
            }
            // A flagged stream of a mesh without vertices is kept as an empty pointer, so it still
            // counts and Save writes its flag again.
            kinds[k].push_back(std::move(vb));
        }
    }
    // With two streams of kind A, one of texture coordinates and one of kind C, the starts become
    // 1, 3 and 4, behind the positions at 0.
    for (int k = 0; k < 3; ++k) {
        kindStart_[k] = std::uint32_t(streams_.size());
        kindCount_[k] = std::uint32_t(kinds[k].size());
        streams_.insert(streams_.end(), kinds[k].begin(), kinds[k].end());
    }
    return true;
}

// On false, out keeps the bytes appended before the failure, so the caller has to drop them.
bool MeshVertex::Save(std::vector<std::uint8_t>& out) const {
    out.push_back(flags_);
    AppendFloats(out, vectorA_, 3);
    AppendFloats(out, vectorB_, 3);
    AppendFloats(out, centre_, 3);
    AppendU32LE(out, carried_);
    AppendU32LE(out, indexCount_);
    if (indexCount_ > 0 &&
        !AppendBufferBytes(out, *indexBuffer_->buffer.Get(), indexCount_ * (wideIndices_ ? 4 : 2)))
        return false;
    AppendU32LE(out, vertexCount_);
    if (vertexCount_ > 0 && !AppendBufferBytes(out, *streams_[0]->buffer.Get(), vertexCount_ * 12))
        return false;
    AppendU32LE(out, 0); // no skipped records
    AppendU32LE(out, std::uint32_t(materialNames_.size()));
    constexpr std::size_t kSuffix = 4; // ".mat", added at load
    // Load appended the suffix to every name, so the length is at least four and the subtraction
    // cannot wrap.
    for (const auto& name : materialNames_)
        AppendString(out, name.substr(0, name.size() - kSuffix));
    AppendU32LE(out, std::uint32_t(subsets_.size()));
    for (const auto& s : subsets_) {
        for (std::uint32_t v :
             {s.startIndex, s.minVertexIndex, s.vertexCount, s.primitiveCount, s.entryCount})
            AppendU32LE(out, v);
        for (std::uint32_t i = 0; i < s.entryCount; ++i)
            AppendU32LE(out, s.entries[i]);
    }
    // The largest count decides the number of sets. Counts of 2, 1 and 1 give two sets, with the
    // flags 1 1 1 and then 1 0 0.
    std::uint32_t sets = 0;
    for (std::uint32_t count : kindCount_)
        sets = count > sets ? count : sets;
    AppendU32LE(out, sets);
    for (std::uint32_t set = 0; set < sets; ++set) {
        for (int k = 0; k < 3; ++k) {
            const bool present = set < kindCount_[k];
            AppendU32LE(out, present ? 1 : 0);
            if (present && vertexCount_ > 0 &&
                !AppendBufferBytes(out, *streams_[kindStart_[k] + set]->buffer.Get(),
                                   vertexCount_ * kElementBytes[k]))
                return false;
        }
    }
    // The value is written as it was read, not reduced to 0 or 1; a skin exists after a successful
    // Load exactly when it is not zero.
    AppendU32LE(out, hasSkin_);
    if (skin_ && !skin_->Save(out, skin_->GetWeightCount())) return false;
    AppendU32LE(out, trailing_);
    return true;
}

std::shared_ptr<D3D9VertexBuffer> MeshVertex::GetStream(StreamKind kind,
                                                        std::uint32_t index) const {
    // Without this test an index past its kind would reach into the next one: with starts 1, 3 and
    // 4, texture coordinate stream 1 would be the first stream of kind C.
    if (index >= kindCount_[kind]) return {};
    return streams_[kindStart_[kind] + index];
}

void MeshVertex::SetIndexBuffer(IGraphicsContext& context) const {
    if (indexBuffer_) context.SetIndexBuffer(indexBuffer_);
}

void MeshVertex::SetPositionStream(IGraphicsContext& context, int stream) const {
    // Slot 0 exists from construction, so it can be tested even before Load.
    if (streams_[0]) context.SetVertexBuffer(streams_[0], stream);
}

void MeshVertex::SetVectorStreamA(IGraphicsContext& context, int stream,
                                  std::uint32_t index) const {
    if (auto vb = GetStream(VectorA, index)) context.SetVertexBuffer(vb, stream);
}

void MeshVertex::SetSkinStream(IGraphicsContext& context, int stream) const {
    if (skin_ && skin_->GetWeightBuffer())
        context.SetVertexBuffer(skin_->GetWeightBuffer(), stream);
}

void MeshVertex::SetVectorStreamC(IGraphicsContext& context, int stream,
                                  std::uint32_t index) const {
    if (auto vb = GetStream(VectorC, index)) context.SetVertexBuffer(vb, stream);
}

void MeshVertex::SetTexCoordStream(IGraphicsContext& context, int stream,
                                   std::uint32_t index) const {
    if (auto vb = GetStream(TexCoord, index)) context.SetVertexBuffer(vb, stream);
}

} // namespace VL4
