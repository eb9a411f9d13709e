#pragma once
// An effect binary as the runtime sees it: its textures by index, and whether the runtime has
// already said that the binary's description is not one it can play.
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
};

} // namespace port::bm3::bmsln
