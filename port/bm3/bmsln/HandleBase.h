#pragma once
// An effect binary as the runtime sees it: its textures by index, and whether the runtime has
// already said that the binary's description is not one it can play (or the host that it left
// particles out).
#include <atomic>
#include <cstdint>
#include <string>

namespace port::bm3::texture {
class HandleBase;
}

namespace port::bm3::bmsln {

class HandleBase {
public:
    virtual ~HandleBase() = default;
    // Texture `index` of the binary's texture table, or null (missing, or out of range).
    virtual texture::HandleBase* GetTexture(std::uint32_t index) = 0;
    // What to call the binary in messages.
    virtual std::string Describe() const = 0;

    // Set by the runtime the first time it meets a description it cannot play.
    std::atomic<bool> reportedForeign{false};
    // Set by the host the first time an instance of the binary left particles out.
    std::atomic<bool> reportedLeftOut{false};
};

} // namespace port::bm3::bmsln
