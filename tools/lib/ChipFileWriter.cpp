/*
 * Serialises a chip file description into bytes: a header, chip records with optional attached
 * objects, then the textures. ChipFileBytes does the assembly and WriteChipFile passes its result
 * to the file writer. Attached objects and, outside version 1, texture descriptors are turned into
 * bytes by their own Save, through Saved.
 */
#include "tools/lib/ChipFileWriter.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/io/MemoryWriter.h"
#include "mise/model/ClassNames.h"
#include "mise/resource/TextureResourceInfo.h"
#include "tools/lib/ToolOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Tools {
namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A failed Save gives an empty result, the same as an object that writes nothing.
std::vector<std::uint8_t> Saved(Mise::ISerializable& object) {
    Mise::MemoryWriter writer;
    if (!object.Save(&writer)) return {};
    return writer.TakeBytes();
}

} // namespace

Mise::TileInfo ChipRecord(std::uint32_t chipID, std::uint32_t textureID, int left, int top,
                          int width, int height) {
    Mise::TileInfo r;
    // The record is later copied into the file as raw memory, so fields not set below must start
    // at zero.
    std::memset(&r, 0, sizeof r);
    r.chipID = chipID;
    r.textureID = textureID;
    r.left = std::int16_t(left);
    r.top = std::int16_t(top);
    r.width = std::int16_t(width);
    r.height = std::int16_t(height);
    r.visible = 1;
    return r;
}

std::vector<std::uint8_t> ChipFileBytes(const ChipFileDescription& file) {
    std::vector<std::uint8_t> out;
    PutU32(out, 0x434D4432);
    PutU32(out, file.version);
    PutU32(out, std::uint32_t(file.header.size()));
    PutBytes(out, file.header);
    PutU32(out, std::uint32_t(file.chips.size()));
    PutU32(out, file.recordSize);
    for (const ChipFileChip& chip : file.chips) {
        // Works on a copy, so setting the attached fields leaves the caller's description
        // unchanged.
        Mise::TileInfo record = chip.record;
        std::vector<std::uint8_t> attached;
        if (chip.attached) {
            record.attached = 1;
            record.attachedClassId = Mise::ClassId(chip.attachedClass);
            attached = Saved(*chip.attached);
        }
        // The zero-filled buffer gives the padding when recordSize exceeds the structure; the
        // smaller of the two sizes limits the copy.
        std::vector<std::uint8_t> bytes(file.recordSize, 0);
        std::memcpy(bytes.data(), &record, std::min<std::size_t>(sizeof record, bytes.size()));
        PutBytes(out, bytes);
        // The offset counts from the start of the file and includes its own 4 bytes: written at
        // position 100 before a 20-byte object, it is 124, where the next record begins. Without
        // an object it points just past itself.
        PutU32(out, std::uint32_t(out.size() + 4 + attached.size()));
        PutBytes(out, attached);
    }
    PutU32(out, std::uint32_t(file.textures.size()));
    for (const ChipFileTexture& texture : file.textures) {
        // Version 1 stores the id, path length and path directly; other versions put a class id
        // before the saved descriptor.
        if (file.version == 1) {
            PutU32(out, texture.resourceID);
            PutU32(out, std::uint32_t(texture.path.size()));
            out.insert(out.end(), texture.path.begin(), texture.path.end());
        } else {
            Mise::TextureResourceInfo info;
            info.resourceID = texture.resourceID;
            info.stFilePath = texture.path;
            PutU32(out, Mise::ClassId(Mise::Names::TextureResourceInfo.name));
            PutBytes(out, Saved(info));
        }
    }
    return out;
}

bool WriteChipFile(const std::string& path, const ChipFileDescription& file) {
    return WriteBytes(path, ChipFileBytes(file));
}

} // namespace Tools
