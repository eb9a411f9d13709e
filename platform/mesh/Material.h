#pragma once
// A mesh material: up to five texture names read from a ".mat" file, the textures found for
// them, sixteen parameters and four values carried for other drawers.
#include "platform/mesh/IMaterial.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace VL4 {

class EntryReader;
class IGraphics;

class Material : public IMaterial {
public:
    static constexpr int kTextureCount = 5;
    static constexpr std::uint32_t kVersion = 17;

    Material() = default;
    Material(const Material&) = default;
    Material& operator=(const Material&) = default;
    virtual ~Material() = default;

    // Texture 1 is the one every version carries and the one meshes draw with.
    std::shared_ptr<D3D9Texture> GetTexture() override { return textures_[1]; }
    std::shared_ptr<D3D9Texture> GetTexture1() override { return textures_[2]; }
    std::shared_ptr<D3D9Texture> GetTexture2() override { return textures_[0]; }
    std::shared_ptr<D3D9Texture> GetTexture3() override { return textures_[3]; }

    // For each name, the first of name + ".dds", ".png", ".bmp" that loads, looked up under
    // the folder when one is given.
    void LoadTextures(IGraphics& graphics, const char* folder);
    // The fields of a material of that version, after the version word. A file that ends
    // before its last field is refused and the material left empty.
    bool Read(EntryReader& reader, std::uint32_t version);
    // Opens the path in the current package set and reads it; false (and an empty material)
    // when it cannot be opened or is cut short.
    bool LoadFile(const char* path);
    // Every field as Read takes it for the newest version, skipped words as zeros.
    void Write(std::vector<std::uint8_t>& out) const;
    // A file of the newest version that LoadFile reads back the same. The file is replaced
    // whole or not at all; false when it could not be.
    bool SaveFile(const char* path) const;

    const std::string& GetTextureName(int i) const { return names_[i]; }
    const std::shared_ptr<D3D9Texture>& GetTextureSlot(int i) const { return textures_[i]; }
    const float* GetParameters() const { return parameters_; }
    const std::uint32_t* GetValues() const { return values_; }
    std::uint32_t GetLastValue() const { return lastValue_; }

private:
    void LoadTexture(IGraphics& graphics, const char* folder, int slot);

    std::shared_ptr<D3D9Texture> textures_[kTextureCount];
    std::string names_[kTextureCount];
    float parameters_[16] = {};
    std::uint32_t values_[3] = {};
    std::uint32_t lastValue_ = 0;
};

} // namespace VL4
