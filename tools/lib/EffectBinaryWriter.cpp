/*
 * Lays an effect out as one byte image: header, description, string area, data area. The Add and
 * Set calls only collect; Build, which is const, appends the areas in order and patches their
 * starts, counts and table offsets into the header once they are known. Name offsets count from
 * the string area, table offsets from the data area. The whole layout leans on PutU32, which
 * overwrites inside the image and appends at its end.
 */
#include "tools/lib/EffectBinaryWriter.h"

#include "platform/files/ByteOrder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tools {

using namespace port::bm3;

EmitterRecord EffectBinaryWriter::DefaultEmitter() {
    // Value-initialised, so no field left out below holds leftover stack bytes: Build copies the
    // record into the file as it lies in memory.
    EmitterRecord e{};
    e.texture = kNoTexture;
    e.blend = kBlendAlpha;
    e.count = 1;
    e.life = 10;
    e.sizeStart = e.sizeEnd = 16.0f;
    for (int i = 0; i < 4; ++i)
        e.colourStart[i] = e.colourEnd[i] = 1.0f;
    return e;
}

// Reads exactly four bytes of magic; no terminator is needed. From here on Build leaves out the
// life and the emitters.
void EffectBinaryWriter::SetForeignDescription(const std::vector<std::uint8_t>& bytes,
                                               const char magic[4]) {
    m_foreign = true;
    m_foreignBytes = bytes;
    std::memcpy(m_foreignMagic, magic, 4);
}

// Gives 0 when the four bytes do not fit, which looks the same as a stored 0.
std::uint32_t GetU32(const std::vector<std::uint8_t>& b, std::size_t o) {
    if (o + 4 > b.size()) return 0;
    return VL4::LoadU32LE(b.data() + o);
}

// Grows the image with zeros when needed: a write at 12 into 8 bytes makes 16, with bytes 8 to 11
// zero.
void PutU32(std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
    if (o + 4 > b.size()) b.resize(o + 4);
    VL4::StoreU32LE(b.data() + o, v);
}

std::vector<std::uint8_t> EffectBinaryWriter::Build() const {
    // The header, then the foreign bytes or our own description, made at their full size at
    // once.
    static_assert(layout::kDescription >= layout::kHeaderSize);
    std::vector<std::uint8_t> out(m_foreign ? layout::kHeaderSize + m_foreignBytes.size()
                                            : layout::kDescription + sizeof(DescriptionHeader),
                                  0);
    if (m_foreign) {
        std::memcpy(out.data(), m_foreignMagic, 4);
        std::copy(m_foreignBytes.begin(), m_foreignBytes.end(), out.begin() + layout::kHeaderSize);
    } else {
        std::memcpy(out.data() + layout::kMagic, kMagic, 4);
        out[layout::kVersion] = kFormatVersion;
    }
    while (out.size() % 4)
        out.push_back(0);

    // String area: every name, zero-terminated UTF-16.
    const std::vector<std::u16string>* lists[4] = {&m_textures, &m_models, &m_modelTextures,
                                                   &m_children};
    std::uint32_t stringArea = std::uint32_t(out.size());
    std::vector<std::uint32_t> nameOffsets[4];
    for (int l = 0; l < 4; ++l)
        for (const std::u16string& name : *lists[l]) {
            // Taken before the name is appended. A first name "ab" fills 6 bytes with its
            // terminator, so the second name gets offset 6.
            nameOffsets[l].push_back(std::uint32_t(out.size()) - stringArea);
            for (char16_t c : name)
                VL4::AppendU16LE(out, c);
            out.push_back(0);
            out.push_back(0);
        }
    while (out.size() % 4)
        out.push_back(0);

    // Data area: the four name tables, then the emitter table.
    std::uint32_t dataArea = std::uint32_t(out.size());
    const std::size_t countField[4] = {layout::kTextureCount, layout::kModelCount,
                                       layout::kModelTextureCount, layout::kChildCount};
    const std::size_t tableField[4] = {layout::kTextureTable, layout::kModelTable,
                                       layout::kModelTextureTable, layout::kChildTable};
    for (int l = 0; l < 4; ++l) {
        PutU32(out, countField[l], std::uint32_t(nameOffsets[l].size()));
        // The table's offset is the size before its entries are added; an empty list gets the
        // offset where the next table starts.
        PutU32(out, tableField[l], std::uint32_t(out.size()) - dataArea);
        for (std::uint32_t o : nameOffsets[l])
            PutU32(out, out.size(), o);
    }
    std::uint32_t emitterTable = std::uint32_t(out.size()) - dataArea;
    if (!m_foreign) {
        // The record's memory layout is the file's layout, so a change to EmitterRecord changes
        // the format.
        for (const EmitterRecord& e : m_emitters) {
            std::size_t at = out.size();
            out.resize(at + sizeof e);
            std::memcpy(out.data() + at, &e, sizeof e);
        }
        PutU32(out, layout::kEmitterTable, emitterTable);
        std::size_t d = layout::kDescription;
        PutU32(out, d + offsetof(DescriptionHeader, life), m_life);
        PutU32(out, d + offsetof(DescriptionHeader, emitterCount),
               std::uint32_t(m_emitters.size()));
        PutU32(out, d + offsetof(DescriptionHeader, emitterTable), emitterTable);
    }
    PutU32(out, layout::kStringArea, stringArea);
    PutU32(out, layout::kDataArea, dataArea);
    return out;
}

bool EffectBinaryWriter::WriteFile(const std::string& path) const {
    return WriteBytes(path, Build());
}

// AddTexture does not look for duplicates, so the first match counts. Indices stay valid because
// the list only grows.
std::uint32_t EffectBinaryWriter::TextureIndex(const std::u16string& name) {
    for (std::size_t i = 0; i < m_textures.size(); ++i)
        if (m_textures[i] == name) return std::uint32_t(i);
    m_textures.push_back(name);
    return std::uint32_t(m_textures.size() - 1);
}

// The payload's size stands at byte 12 and the payload starts at byte 16.
std::vector<std::uint8_t> BuildModelImage(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out(16, 0);
    const char tag[4] = {'T', 'M', 'D', 'L'};
    std::memcpy(out.data(), tag, 4);
    PutU32(out, 12, std::uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

} // namespace Tools
