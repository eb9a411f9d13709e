/*
 * Reads the weights and bones of a skin and writes them back. The weights are held twice, as raw
 * bytes for saving and as a vertex buffer for drawing, so Save needs nothing from the device.
 */
#include "platform/mesh/Skin.h"

#include "platform/files/ByteOrder.h"
#include "platform/mesh/EntryReader.h"
#include "platform/mesh/EntryWriter.h"
#include "platform/mesh/MeshBuffers.h"

namespace VL4 {

bool Skin::Load(IGraphics& graphics, EntryReader& reader, std::uint32_t, std::uint32_t) {
    std::uint32_t count;
    if (!reader.U32(&count) || !reader.Fits(count, kWeightBytes)) return false;
    weights_.resize(std::size_t(count) * kWeightBytes);
    if (!reader.Bytes(weights_.data(), weights_.size())) return false;
    // Without weights no buffer is made and the pointer stays empty, which callers must test
    // before binding.
    if (count > 0) {
        weightBuffer_ = MakeVertexBuffer(graphics, weights_.data(), std::uint32_t(weights_.size()),
                                         kWeightBytes);
        if (!weightBuffer_) return false;
    }
    std::uint32_t bones;
    // A bone is at least an empty name and its matrix.
    if (!reader.U32(&bones) || !reader.Fits(bones, 4 + 64)) return false;
    boneNames_.resize(bones);
    boneMatrices_.resize(bones);
    for (std::uint32_t b = 0; b < bones; ++b)
        if (!reader.String(boneNames_[b]) || !reader.Floats(boneMatrices_[b].m, 16)) return false;
    return true;
}

bool Skin::WriteWeights(std::vector<std::uint8_t>& out, std::uint32_t count) const {
    // Checked before the first append, so a refused count leaves out untouched.
    if (count > GetWeightCount()) return false;
    AppendU32LE(out, count);
    out.insert(out.end(), weights_.begin(), weights_.begin() + long(count) * kWeightBytes);
    return true;
}

bool Skin::Save(std::vector<std::uint8_t>& out, std::uint32_t weightCount) const {
    if (!WriteWeights(out, weightCount)) return false;
    AppendU32LE(out, GetBoneCount());
    // Names and matrices are parallel lists, resized together in Load, so one index serves both.
    for (std::size_t b = 0; b < boneNames_.size(); ++b) {
        AppendString(out, boneNames_[b]);
        AppendFloats(out, boneMatrices_[b].m, 16);
    }
    return true;
}

} // namespace VL4
