/*
 * Turns an animation description held in memory into one byte stream: version, mask sources,
 * textures, effect names, then takes. Build drives it and calls Take, which calls KeyFrame, which
 * calls Layer; all append to the same vector, so the order of the calls is the file layout. The
 * version member decides which fields and record forms are written. Along the way sections_
 * collects start offsets, and Build empties it first, so the offsets belong to the latest build.
 */
#include "tools/lib/AnimationDataWriter.h"

#include "platform/files/ByteOrder.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/ToolOutput.h"

#include <cstring>

namespace Tools {

namespace {

// Keeps only the low eight bits: a count of 256 is written as 0, and -1 as 255.
void U8(std::vector<std::uint8_t>& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v));
}
void I16(std::vector<std::uint8_t>& out, int v) {
    VL4::AppendU16LE(out, static_cast<std::uint16_t>(v));
}
// The 64-bit parameter takes signed and unsigned 32-bit values alike; the low 32 bits are written,
// so -1 becomes four FF bytes.
void I32(std::vector<std::uint8_t>& out, std::int64_t v) {
    VL4::AppendU32LE(out, static_cast<std::uint32_t>(v));
}
// Shorter names are padded with zeros and longer ones cut; a name of 128 bytes or more leaves no
// terminating zero.
void Name128(std::vector<std::uint8_t>& out, const std::string& name) {
    std::uint8_t field[128] = {};
    std::memcpy(field, name.data(), name.size() < 128 ? name.size() : 128);
    out.insert(out.end(), field, field + 128);
}
void String(std::vector<std::uint8_t>& out, const std::string& s) {
    I32(out, std::int64_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
void Box(std::vector<std::uint8_t>& out, const AnimBox& b, bool angle) {
    I32(out, b.left);
    I32(out, b.top);
    I32(out, b.right);
    I32(out, b.bottom);
    if (angle) I16(out, b.angle);
}

} // namespace

void AnimationDataWriter::Layer(std::vector<std::uint8_t>& out, const AnimLayer& l) const {
    I32(out, l.texture);
    if (version >= 15) U8(out, l.shape);
    I16(out, l.x);
    I16(out, l.y);
    I16(out, l.w);
    I16(out, l.h);
    if (version >= 15) {
        // The shape decides how many of the four slots are written: 3 for shape 1, 4 for shape 2,
        // 2 for shape 3, otherwise none. The rest are left out, not zeroed, so the record's length
        // varies.
        const int params = l.shape == 1 ? 3 : l.shape == 2 ? 4 : l.shape == 3 ? 2 : 0;
        for (int i = 0; i < params; ++i)
            I16(out, l.params[std::size_t(i)]);
    }
    I16(out, l.anchorX);
    I16(out, l.anchorY);
    U8(out, l.transformKind);
    if (l.transformKind == 2) {
        I16(out, l.blendIndex);
        std::uint8_t argb[4];
        VL4::StoreU32BE(argb, l.argb);
        out.insert(out.end(), argb, argb + 4);
        I16(out, l.scaleX);
        I16(out, l.scaleY);
        for (std::int16_t r : l.rotation)
            I16(out, r);
    }
    U8(out, l.maskKind);
    if (version >= 16) U8(out, l.keep);
}

void AnimationDataWriter::KeyFrame(std::vector<std::uint8_t>& out, const AnimKeyFrame& f,
                                   const std::string& at) {
    sections_.emplace_back("frame " + at, out.size());
    I16(out, f.duration);
    // The override changes only this byte. The loops below follow the real layers, so a field of 5
    // over two layers still gives two kind bytes and two bodies at most.
    U8(out, f.layerCountField.value_or(int(f.layers.size())));
    for (const AnimLayer& l : f.layers)
        U8(out, l.kind);
    U8(out, 0); // reserved
    for (std::size_t j = 0; j < f.layers.size(); ++j) {
        // The index still advances, so section names keep the layer's place: kinds 0, 2, 0 give
        // entries ending in .0 and .2.
        if (f.layers[j].kind == 2) continue;
        sections_.emplace_back("layer " + at + "." + std::to_string(j), out.size());
        Layer(out, f.layers[j]);
    }
    for (std::int16_t v : f.values)
        I16(out, v);
    for (std::uint32_t flag : f.flags)
        I32(out, flag);
    sections_.emplace_back("boxes " + at, out.size());
    if (version >= 14) {
        // Lists of 1, 2 and 0 boxes give a total of 3, then count 1 and its box, count 2 and its
        // boxes, and count 0.
        const std::size_t total = f.boxes[0].size() + f.boxes[1].size() + f.boxes[2].size();
        U8(out, f.boxCapacityField.value_or(int(total)));
        for (const auto& list : f.boxes) {
            U8(out, int(list.size()));
            for (const AnimBox& b : list)
                Box(out, b, true);
        }
    } else {
        // The older form has no total. Its first byte says whether a plain box follows, and body
        // boxes after the first are dropped.
        U8(out, f.boxes[0].empty() ? 0 : 1);
        if (!f.boxes[0].empty()) Box(out, f.boxes[0][0], false);
        for (int list = 1; list < 3; ++list) {
            U8(out, int(f.boxes[std::size_t(list)].size()));
            for (const AnimBox& b : f.boxes[std::size_t(list)])
                Box(out, b, true);
        }
    }
    sections_.emplace_back("points " + at, out.size());
    // Older versions carry no count and the loop does not check the number, so the caller must
    // supply the three points they expect.
    if (version >= 14) U8(out, f.pointCountField.value_or(int(f.points.size())));
    for (const auto& [x, y] : f.points) {
        I32(out, x);
        I32(out, y);
    }
}

void AnimationDataWriter::Take(std::vector<std::uint8_t>& out, const AnimTake& t,
                               const std::string& at) {
    sections_.emplace_back("take " + at, out.size());
    U8(out, 0); // reserved
    I32(out, t.id);
    // An alias ends after its two ids, 13 bytes in all, and adds no frame sections.
    if (t.id == -1) {
        I32(out, t.aliasNewId);
        I32(out, t.aliasExistingId);
        return;
    }
    I32(out, t.values);
    U8(out, t.loop);
    U8(out, t.effectCountField.value_or(int(t.effects.size())));
    for (const AnimTake::Effect& e : t.effects) {
        I16(out, e.index);
        for (float m : e.matrix) {
            std::uint32_t bits;
            // Copies the float's bit pattern; a plain conversion to an integer would lose the
            // fraction.
            std::memcpy(&bits, &m, sizeof bits);
            I32(out, bits);
        }
    }
    I32(out, t.keyFrameCountField.value_or(std::int64_t(t.keyFrames.size())));
    for (std::size_t i = 0; i < t.keyFrames.size(); ++i)
        KeyFrame(out, t.keyFrames[i], at + "." + std::to_string(i));
}

std::vector<std::uint8_t> AnimationDataWriter::Build() {
    sections_.clear();
    std::vector<std::uint8_t> out;
    U8(out, version);
    sections_.emplace_back("masks", out.size());
    U8(out, int(maskSources.size()));
    for (const AnimMaskSource& m : maskSources) {
        U8(out, m.flag);
        I32(out, m.id);
    }
    sections_.emplace_back("textures", out.size());
    I16(out, textureCountField.value_or(int(textures.size())));
    for (const AnimTexture& t : textures) {
        // Before version 12 a texture is just its name field, with no type byte, so type,
        // rectangle and bytes are ignored.
        if (version < 12) {
            Name128(out, t.name);
            continue;
        }
        U8(out, t.type);
        if (t.type == AnimTexture::File || t.type == AnimTexture::Clipped) {
            String(out, t.name);
            if (t.type == AnimTexture::Clipped) {
                I32(out, t.x);
                I32(out, t.y);
                I32(out, t.w);
                I32(out, t.h);
            }
        } else {
            // No length is written in front, so the end of the image has to be found from its own
            // bytes.
            out.insert(out.end(), t.bytes.begin(), t.bytes.end());
        }
    }
    sections_.emplace_back("effects", out.size());
    I16(out, effectCountField.value_or(int(effects.size())));
    for (const std::string& e : effects)
        Name128(out, e);
    sections_.emplace_back("takes", out.size());
    I32(out, takeCountField.value_or(std::int64_t(takes.size())));
    for (std::size_t i = 0; i < takes.size(); ++i)
        Take(out, takes[i], std::to_string(i));
    return out;
}

bool AnimationDataWriter::WriteFile(const std::string& path, std::string* why) {
    return WriteBytes(path, Build(), why);
}

} // namespace Tools
