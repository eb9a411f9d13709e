#pragma once
// The textures and programs that the sprite layers of one file load or build draw with, held
// once for all of them: the layers borrow them by address (see LayerSprite).
//
// How no layer outlives what it borrows: a table is filled before the first layer borrows from
// it and never changes after that. It is made on the heap and belongs to the staging part that
// builds the layers, then moves, at the same address, to the set they are committed to; the set
// and the staging part each give back their layers before their tables. Everything else that
// reaches a layer (controllers, add-ons, recorded poses, script instances of the set) holds the
// set itself.
#include "engine/anim/LayerSprite.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Tarn {

struct LayerResources {
    LayerResources() = default;
    LayerResources(const LayerResources&) = delete;
    LayerResources& operator=(const LayerResources&) = delete;

    // The entry at index, or an empty one for an index outside the table.
    const LayerTexture& TextureAt(std::int32_t index) const {
        return index >= 0 && std::size_t(index) < textures.size() ? textures[std::size_t(index)]
                                                                  : none;
    }

    // The file's texture table, or the pictures of a build, in order.
    std::vector<LayerTexture> textures;
    LayerTexture none;
    // The programs of sprite layers: the context's built-in vertex program 1 and the System's
    // pixel program 0 (empty without a context or graphics object).
    std::shared_ptr<VL4::D3D9VertexShader> spriteVertexShader;
    std::shared_ptr<VL4::D3D9PixelShader> spritePixelShader;
};

} // namespace Tarn
