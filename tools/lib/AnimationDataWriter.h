#pragma once
// Animation data files (versions 10 to 16) for tests, benchmarks and the demo: every record and
// layer form, embedded VLBM images, effect names, and switches that write damaged files (counts
// past the data, fields out of range). Sections() tells where each part of the last file built
// begins, so fixtures can cut a file short at any of them.
#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tools {

struct AnimBox {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    std::int16_t angle = 0; // not written by versions 10-13 for the body box
};

struct AnimTexture {
    enum Type : std::uint8_t { File = 0, Clipped = 4, Embedded = 1 };
    std::uint8_t type = File;
    std::string name;                  // File and Clipped; versions 10-11 write it in 128 bytes
    std::int32_t x = 0, y = 0, w = 0, h = 0; // Clipped
    // Embedded: the bytes after the type, as they stand (a whole VLBM file starts with its
    // magic; anything else is a foreign magic).
    std::vector<std::uint8_t> bytes;
};

struct AnimLayer {
    // 2: the take's next effect layer (nothing else is written); other values: a drawable record.
    std::uint8_t kind = 0;
    std::int32_t texture = 0;
    std::int8_t shape = 0; // written from version 15
    std::int16_t x = 0, y = 0, w = 0, h = 0;
    std::array<std::int16_t, 4> params{}; // ring r0 r1 seg; cylinder c0 c1 c2 seg; centred q0 q1
    std::int16_t anchorX = 0, anchorY = 0;
    std::uint8_t transformKind = 1;
    // The transform block (transformKind 2).
    std::int16_t blendIndex = 0;
    std::uint32_t argb = 0xFFFFFFFF; // written top byte first
    std::int16_t scaleX = 100, scaleY = 100;
    std::array<std::int16_t, 3> rotation{};
    std::uint8_t maskKind = 0;
    std::uint8_t keep = 0; // written from version 16
};

struct AnimKeyFrame {
    std::int16_t duration = 1;
    std::vector<AnimLayer> layers;
    std::array<std::int16_t, 24> values{};
    std::array<std::uint32_t, 2> flags{};
    // Body, world and probe boxes. Versions 10-13 write at most one body box (the plain box).
    std::array<std::vector<AnimBox>, 3> boxes;
    std::vector<std::pair<std::int32_t, std::int32_t>> points; // versions 10-13: exactly three
    // Damage switches: when set, written in place of the true count.
    std::optional<int> layerCountField;
    std::optional<int> boxCapacityField; // versions 14 and up; true value: the boxes together
    std::optional<int> pointCountField;
};

struct AnimTake {
    std::int32_t id = 0; // -2 continuation, -1 alias
    std::int32_t aliasNewId = 0, aliasExistingId = 0;
    std::uint32_t values = 0;
    std::uint8_t loop = 0;
    struct Effect {
        std::int16_t index = 0;
        std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };
    std::vector<Effect> effects;
    std::vector<AnimKeyFrame> keyFrames;
    // Damage switches: when set, written in place of the true count.
    std::optional<std::int64_t> keyFrameCountField;
    std::optional<int> effectCountField;
};

struct AnimMaskSource {
    std::uint8_t flag = 1;
    std::int32_t id = 0;
};

class AnimationDataWriter {
public:
    int version = 16; // written as one byte
    std::vector<AnimMaskSource> maskSources;
    std::vector<AnimTexture> textures;
    std::vector<std::string> effects; // binaries looked up in bmsln/ beside the file
    std::vector<AnimTake> takes;
    // Damage switches: when set, written in place of the true counts.
    std::optional<int> textureCountField;
    std::optional<int> effectCountField;
    std::optional<std::int64_t> takeCountField;

    std::vector<std::uint8_t> Build();
    // False when the file cannot be written, with the system's reason in *why.
    bool WriteFile(const std::string& path, std::string* why = nullptr);

    // Where each section of the last file built begins: "masks", "textures", "effects",
    // "takes", then "take N", "frame N.M", "layer N.M.L", "boxes N.M", "points N.M".
    const std::vector<std::pair<std::string, std::size_t>>& Sections() const { return sections_; }

private:
    void Layer(std::vector<std::uint8_t>& out, const AnimLayer& layer) const;
    void KeyFrame(std::vector<std::uint8_t>& out, const AnimKeyFrame& frame, const std::string& at);
    void Take(std::vector<std::uint8_t>& out, const AnimTake& take, const std::string& at);

    std::vector<std::pair<std::string, std::size_t>> sections_;
};

} // namespace Tools
