#pragma once
// Effect binaries (".bmb") for the particle runtime: the header and name tables the engine
// reads, and our runtime's description after byte 128. Also writes binaries whose description
// belongs to some other runtime, and model files, for the loaders' fixtures.
#include "port/bm3/BinaryLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tools {

class EffectBinaryWriter {
public:
    // An emitter of one white, untextured particle of size 16 at the origin living 10 frames.
    static port::bm3::EmitterRecord DefaultEmitter();

    void SetLife(std::uint32_t frames) { m_life = frames; }
    void AddEmitter(const port::bm3::EmitterRecord& emitter) { m_emitters.push_back(emitter); }
    // Names without extension; textures are looked up in "texture/", models and model
    // textures in "model/", children in "bmsln/" next to the binary's folder.
    void AddTexture(const std::u16string& name) { m_textures.push_back(name); }
    // The index of `name` in the texture table, for an emitter's `texture`; added when new.
    std::uint32_t TextureIndex(const std::u16string& name);
    void AddModel(const std::u16string& name) { m_models.push_back(name); }
    void AddModelTexture(const std::u16string& name) { m_modelTextures.push_back(name); }
    void AddChild(const std::u16string& name) { m_children.push_back(name); }
    // Instead of our description: these bytes after the header, and `magic` in place of ours.
    void SetForeignDescription(const std::vector<std::uint8_t>& bytes, const char magic[4]);

    std::vector<std::uint8_t> Build() const;
    bool WriteFile(const std::string& path) const;

private:
    std::uint32_t m_life = 0;
    std::vector<port::bm3::EmitterRecord> m_emitters;
    std::vector<std::u16string> m_textures, m_models, m_modelTextures, m_children;
    bool m_foreign = false;
    std::vector<std::uint8_t> m_foreignBytes;
    char m_foreignMagic[4] = {};
};

// A model file (".m3r"): a 16-byte header (the runtime's state byte 9 clear) and the payload.
std::vector<std::uint8_t> BuildModelImage(const std::vector<std::uint8_t>& payload);

// Reads or writes a little-endian u32 inside a byte image (for fixtures that break a field).
std::uint32_t GetU32(const std::vector<std::uint8_t>& bytes, std::size_t offset);
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

} // namespace Tools
