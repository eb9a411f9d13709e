/*
 * Reads and writes material records and loads the textures they name. Read accepts several
 * layouts, chosen by version, while Write produces one. Read replaces the whole object, loaded
 * textures included, so LoadTextures belongs after it.
 */
#include "platform/mesh/Material.h"

#include "platform/files/ByteOrder.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/files/ReplaceFileContents.h"
#include "platform/gfx/IGraphics.h"
#include "platform/mesh/EntryReader.h"
#include "platform/mesh/EntryWriter.h"

namespace VL4 {

void Material::LoadTextures(IGraphics& graphics, const char* folder) {
    for (int i = 0; i < kTextureCount; ++i)
        LoadTexture(graphics, folder, i);
}

void Material::LoadTexture(IGraphics& graphics, const char* folder, int slot) {
    const std::string& name = names_[slot];
    if (name.empty()) return;
    // The folder is joined without a separator and must bring its own: "tex/" and "wall" try
    // tex/wall.dds, then .png, then .bmp.
    const std::string base = (folder ? std::string(folder) : std::string()) + name;
    for (const char* ext : {".dds", ".png", ".bmp"}) {
        textures_[slot] =
            graphics.LoadTexture((base + ext).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (textures_[slot]) return;
    }
}

bool Material::Read(EntryReader& reader, std::uint32_t version) {
    // Fields go into a fresh object, so those an older version lacks keep their defaults. On
    // failure the material is reset rather than left half read.
    Material read;
    bool ok = reader.Skip(8);
    if (version >= 12) {
        const int names = version >= 15 ? 5 : 4;
        for (int i = 0; ok && i < names; ++i)
            ok = reader.String(read.names_[i]);
    } else {
        // Before version 12 there is a single name, and it belongs in slot 1.
        ok = ok && reader.String(read.names_[1]);
    }
    if (version >= 14) {
        ok = ok && reader.Floats(read.parameters_, 16);
    } else if (version == 13) {
        // Version 13 stores the parameters as bytes, scaled here to 0 to 1: 255 gives 1.0 and 51
        // gives 0.2.
        std::uint8_t bytes[16];
        ok = ok && reader.Bytes(bytes, 16);
        for (int i = 0; ok && i < 16; ++i)
            read.parameters_[i] = float(bytes[i]) / 255.0f;
    }
    for (int i = 0; ok && version >= 16 && i < 3; ++i)
        ok = reader.U32(&read.values_[i]);
    if (version >= 17) ok = ok && reader.U32(&read.lastValue_);
    *this = ok ? read : Material();
    return ok;
}

// If the entry or its version cannot be read, the material is unchanged; if the record fails, Read
// resets it.
bool Material::LoadFile(const char* path) {
    PackageFileReader file;
    if (!path || !file.OpenWithSet(path, PackageSet::GetCurrent())) return false;
    EntryReader reader(file);
    std::uint32_t version;
    if (!reader.U32(&version)) return false;
    return Read(reader, version);
}

// Follows the field order Read expects from version 17 on. The version itself is not written, so
// the caller must store it, as SaveFile does.
void Material::Write(std::vector<std::uint8_t>& out) const {
    AppendZeros(out, 8);
    for (const auto& name : names_)
        AppendString(out, name);
    AppendFloats(out, parameters_, 16);
    for (std::uint32_t v : values_)
        AppendU32LE(out, v);
    AppendU32LE(out, lastValue_);
}

bool Material::SaveFile(const char* path) const {
    if (!path) return false;
    std::vector<std::uint8_t> out;
    AppendU32LE(out, kVersion);
    Write(out);
    return ReplaceFileContents(path, out.data(), out.size());
}

} // namespace VL4
