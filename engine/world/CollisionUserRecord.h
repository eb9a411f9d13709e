#pragma once
// What every object in a collision world points at through its user pointer: who owns the box,
// which box of the owner it is, and what kind of owner it has. Query collectors read it to tell
// actors' boxes from the tile maps' walls.
#include <cstdint>

namespace Tarn {

struct CollisionUserRecord {
    enum Kind : std::uint16_t { ActorBox = 2, TileBox = 8 };

    void* owner = nullptr;
    std::uint16_t index = 0;
    std::uint16_t kind = 0;
};

} // namespace Tarn
