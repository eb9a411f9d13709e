// animdata: writes an animation data file from a short text description, so that sample data
// can be made at build time. The description's statements are kFormat below, which
// `animdata --help` prints.
#include "tools/lib/AnimationDataWriter.h"
#include "tools/lib/DescriptionText.h"
#include "tools/lib/ToolOutput.h"
#include "tools/lib/VLBMWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns a text description into one animation file in two stages. The main loop splits the text
// into words line by line and passes each non-blank statement to a single Description, which adds
// it to an in-memory writer. Statements that fill a take or key frame act on the last one added,
// so their order in the text matters. Once the text has been read, the layers' texture numbers are
// checked, and then the writer produces the output file. The first error stops the run before that
// write.
constexpr char kUsage[] = "usage: animdata DESCRIPTION OUTPUT\n"
                          "       animdata --help\n";

constexpr char kFormat[] = R"(
Writes an animation data file from a text description.

One statement a line; '#' starts a comment. Numbers are decimal unless they start with 0x.
  version N                       file version, 10 to 16 (default 16)
  mask FLAG ID                    a mask-source entry
  texture NAME                    a texture file beside the animation file
  clip NAME X Y W H               an image file cut to a rectangle
  solid W H 0xAARRGGBB            an image of one colour stored in the file
  effect NAME                     an effect binary in bmsln/ beside the file
  take ID [loop]                  a new take (ID -2 continues the one before)
  alias NEW EXISTING              NEW names the first take of EXISTING
  values A B                      the current take's two values
  fx INDEX                        an effect layer of the current take (identity matrix)
  frame DURATION                  a new key frame of the current take
  layer KEY=VALUE ...             a drawable layer of the current key frame; keys: tex,
                                  rect=X,Y,W,H, anchor=X,Y, shape, params=A,B,C,D,
                                  transform, blend, color=0xAARRGGBB, scale=X,Y, rot=X,Y,Z,
                                  mask, keep
  fxlayer                         the take's next effect layer, shown in the current key frame
  box body|world|probe L T R B [ANGLE]
  point X Y
  flags A B                       the key frame's two flag words
  value INDEX V                   one of the key frame's 24 values

Textures (texture, clip, solid) are numbered from 0 in the order they are listed; a layer's
tex (0 unless given) must name one of them.
)";

using Tools::DescriptionError;
using Tools::ExpectWordCount;
using Tools::ParseInteger;
using Tools::ParseIntegerList;
using Tools::StatementWords;

class Description {
public:
    // Holds all that the statements build up. It is public because main calls its WriteFile once
    // the whole description has been accepted.
    Tools::AnimationDataWriter writer;
    // The description line of the statement being read.
    int line = 0;
    // Each layer's texture and the line that gave it: textures may be listed after the layers.
    std::vector<std::pair<int, std::int32_t>> layerTextures;

    // The first layer whose texture is not listed, as the line and what is wrong; none when
    // every layer's texture is.
    std::optional<std::pair<int, std::string>> UnlistedTexture() const {
        // This count is final only after the last statement, so calling the method earlier would
        // report layers whose textures are still to come.
        const std::size_t count = writer.textures.size();
        for (const auto& [at, texture] : layerTextures) {
            // The number is signed, so a negative one is ruled out before the cast would turn it
            // into a huge index. With two textures listed, 0 and 1 pass while -1 and 2 are
            // reported.
            if (texture >= 0 && std::size_t(texture) < count) continue;
            std::string what = "tex=" + std::to_string(texture) + " names no texture: ";
            // An empty list needs its own wording, because count is unsigned and count - 1 would
            // wrap round to a huge number.
            what += count == 0 ? "the description lists none"
                               : "the textures are numbered 0 to " + std::to_string(count - 1);
            return std::make_pair(at, what);
        }
        return std::nullopt;
    }

    // Needs at least one word, which main ensures by skipping blank lines. A refused statement
    // throws and may leave the writer partly changed. That does no harm, because main then stops
    // without writing.
    void Statement(const std::vector<std::string>& w) {
        const std::string& op = w[0];
        if (op == "version") {
            ExpectWordCount(w, 2);
            writer.version = int(ParseInteger(w[1]));
        } else if (op == "mask") {
            ExpectWordCount(w, 3);
            writer.maskSources.push_back(
                {std::uint8_t(ParseInteger(w[1])), std::int32_t(ParseInteger(w[2]))});
        } else if (op == "texture" || op == "clip") {
            Tools::AnimTexture t;
            // The name is read before the word count is checked, so the size test keeps a bare
            // "texture" or "clip" from indexing past the end.
            t.name = w.size() > 1 ? w[1] : "";
            if (op == "clip") {
                ExpectWordCount(w, 6);
                t.type = Tools::AnimTexture::Clipped;
                t.x = std::int32_t(ParseInteger(w[2]));
                t.y = std::int32_t(ParseInteger(w[3]));
                t.w = std::int32_t(ParseInteger(w[4]));
                t.h = std::int32_t(ParseInteger(w[5]));
            } else {
                ExpectWordCount(w, 2);
            }
            writer.textures.push_back(t);
        } else if (op == "solid") {
            ExpectWordCount(w, 4);
            // The sides stay 64-bit until the range test. Narrowed first, 4294967297 would become
            // 1 and pass.
            const long long width = ParseInteger(w[1]), height = ParseInteger(w[2]);
            if (width < 1 || height < 1 || width > 4096 || height > 4096)
                throw DescriptionError("solid images are 1 to 4096 pixels a side");
            Tools::AnimTexture t;
            t.type = Tools::AnimTexture::Embedded;
            // The pixels are made now and travel inside the texture entry, so this kind sets bytes
            // where the other two set a name.
            t.bytes = Tools::WriteSolidVLBM(std::int32_t(width), std::int32_t(height),
                                            std::uint32_t(ParseInteger(w[3])));
            // Goes into the same list as texture and clip entries, so the three kinds share one
            // numbering.
            writer.textures.push_back(t);
        } else if (op == "effect") {
            ExpectWordCount(w, 2);
            writer.effects.push_back(w[1]);
        } else if (op == "take") {
            if (w.size() != 2 && w.size() != 3) throw DescriptionError("take ID [loop]");
            Tools::AnimTake t;
            t.id = std::int32_t(ParseInteger(w[1]));
            t.loop = w.size() == 3 && w[2] == "loop" ? 1 : 0;
            // From here on this is the current take, and earlier takes can no longer be added to.
            writer.takes.push_back(t);
        } else if (op == "alias") {
            ExpectWordCount(w, 3);
            Tools::AnimTake t;
            // The id -1 marks an alias entry. Take() looks for it and refuses to add frames or
            // effects to an alias, so a new take statement must come first.
            t.id = -1;
            t.aliasNewId = std::int32_t(ParseInteger(w[1]));
            t.aliasExistingId = std::int32_t(ParseInteger(w[2]));
            writer.takes.push_back(t);
        } else if (op == "values") {
            ExpectWordCount(w, 3);
            // Packs A into the low 16 bits and B into the high 16. The masks stop the sign bits of
            // a negative A from running into B's half: "values 1 -1" gives 0xFFFF0001.
            Take().values = std::uint32_t(ParseInteger(w[1]) & 0xFFFF) |
                            std::uint32_t(ParseInteger(w[2]) & 0xFFFF) << 16;
        } else if (op == "fx") {
            ExpectWordCount(w, 2);
            Tools::AnimTake::Effect e;
            e.index = std::int16_t(ParseInteger(w[1]));
            Take().effects.push_back(e);
        } else if (op == "frame") {
            ExpectWordCount(w, 2);
            Tools::AnimKeyFrame f;
            f.duration = std::int16_t(ParseInteger(w[1]));
            // This becomes the current key frame, which the layer, box, point, flags and value
            // statements fill.
            Take().keyFrames.push_back(f);
        } else if (op == "layer") {
            Frame().layers.push_back(Layer(w));
            // Recorded even when the statement gives no tex, since the default number must also
            // name a listed texture.
            layerTextures.emplace_back(line, Frame().layers.back().texture);
        } else if (op == "fxlayer") {
            Tools::AnimLayer l;
            // Kind 2 marks an effect layer. It shows no listed texture, so it is not added to
            // layerTextures and the final check passes over it.
            l.kind = 2;
            Frame().layers.push_back(l);
        } else if (op == "box") {
            if (w.size() != 6 && w.size() != 7) throw DescriptionError("box RANGE L T R B [ANGLE]");
            // The number is the index into the key frame's boxes. Other words give -1, which is
            // refused on the next line before it can be used as an index.
            const int range = w[1] == "body" ? 0 : w[1] == "world" ? 1 : w[1] == "probe" ? 2 : -1;
            if (range < 0) throw DescriptionError("box range is body, world or probe");
            Tools::AnimBox b{std::int32_t(ParseInteger(w[2])), std::int32_t(ParseInteger(w[3])),
                             std::int32_t(ParseInteger(w[4])), std::int32_t(ParseInteger(w[5])),
                             std::int16_t(w.size() == 7 ? ParseInteger(w[6]) : 0)};
            Frame().boxes[std::size_t(range)].push_back(b);
        } else if (op == "point") {
            ExpectWordCount(w, 3);
            Frame().points.emplace_back(std::int32_t(ParseInteger(w[1])),
                                        std::int32_t(ParseInteger(w[2])));
        } else if (op == "flags") {
            ExpectWordCount(w, 3);
            // Replaces both words at once, so a second flags statement in the same key frame
            // overrides the first.
            Frame().flags = {std::uint32_t(ParseInteger(w[1])), std::uint32_t(ParseInteger(w[2]))};
        } else if (op == "value") {
            ExpectWordCount(w, 3);
            // Checked as a 64-bit number before it indexes the array, so neither a negative nor a
            // huge index gets through. Setting the same index twice keeps the later value.
            const long long index = ParseInteger(w[1]);
            if (index < 0 || index >= 24) throw DescriptionError("value index is 0 to 23");
            Frame().values[std::size_t(index)] = std::int16_t(ParseInteger(w[2]));
        } else {
            throw DescriptionError("unknown statement: " + op);
        }
    }

private:
    // Gives the last entry of writer.takes. The empty test must come first, because back() on an
    // empty vector is undefined. The reference holds only until another take or alias is added,
    // since the vector may then move its elements.
    Tools::AnimTake& Take() {
        if (writer.takes.empty() || writer.takes.back().id == -1)
            throw DescriptionError("no take to add to");
        return writer.takes.back();
    }
    // Goes through Take(), so a missing take or an alias is reported before the key frame is
    // looked for. A layer placed straight after its take statement, with no frame between, ends in
    // the error here.
    Tools::AnimKeyFrame& Frame() {
        Tools::AnimTake& t = Take();
        if (t.keyFrames.empty()) throw DescriptionError("no key frame to add to");
        return t.keyFrames.back();
    }
    // Builds a layer from the words alone and touches no shared state. Keys may come in any order,
    // keys left out keep the AnimLayer defaults, and a repeated key takes its last value. The loop
    // starts at 1 because word 0 is the statement's own name.
    static Tools::AnimLayer Layer(const std::vector<std::string>& w) {
        Tools::AnimLayer l;
        for (std::size_t i = 1; i < w.size(); ++i) {
            // Splits at the first '=' only. "rect=0,0,32,16" gives the key "rect" and the value
            // "0,0,32,16", which is then split at its commas.
            const std::size_t eq = w[i].find('=');
            if (eq == std::string::npos) throw DescriptionError("layer wants KEY=VALUE: " + w[i]);
            const std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
            if (key == "tex") {
                l.texture = std::int32_t(ParseInteger(value));
            } else if (key == "rect") {
                // The four reads below rely on the list holding exactly the number of values asked
                // for. A key with more parts needs this count changed along with its reads.
                auto r = ParseIntegerList(value, 4);
                l.x = std::int16_t(r[0]);
                l.y = std::int16_t(r[1]);
                l.w = std::int16_t(r[2]);
                l.h = std::int16_t(r[3]);
            } else if (key == "anchor") {
                auto a = ParseIntegerList(value, 2);
                l.anchorX = std::int16_t(a[0]);
                l.anchorY = std::int16_t(a[1]);
            } else if (key == "shape") {
                l.shape = std::int8_t(ParseInteger(value));
            } else if (key == "params") {
                auto p = ParseIntegerList(value, 4);
                for (std::size_t k = 0; k < 4; ++k)
                    l.params[k] = std::int16_t(p[k]);
            } else if (key == "transform") {
                l.transformKind = std::uint8_t(ParseInteger(value));
            } else if (key == "blend") {
                l.blendIndex = std::int16_t(ParseInteger(value));
            } else if (key == "color") {
                l.argb = std::uint32_t(ParseInteger(value));
            } else if (key == "scale") {
                auto s = ParseIntegerList(value, 2);
                l.scaleX = std::int16_t(s[0]);
                l.scaleY = std::int16_t(s[1]);
            } else if (key == "rot") {
                auto r = ParseIntegerList(value, 3);
                for (std::size_t k = 0; k < 3; ++k)
                    l.rotation[k] = std::int16_t(r[k]);
            } else if (key == "mask") {
                l.maskKind = std::uint8_t(ParseInteger(value));
            } else if (key == "keep") {
                l.keep = std::uint8_t(ParseInteger(value));
            } else {
                throw DescriptionError("unknown layer key: " + key);
            }
        }
        return l;
    }
};

} // namespace

// Returns 0 on success or after --help, 2 for wrong arguments, and 1 when reading, the description
// or writing fails, so a build step can tell misuse from bad data.
int main(int argc, char** argv) {
    Tools::FailWritesPastTheFileSizeLimit();
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::fputs(kUsage, stdout);
        std::fputs(kFormat, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Tools::KeepInput(argv[1]);
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "animdata: cannot read %s\n", argv[1]);
        return 1;
    }
    Description description;
    std::string line;
    // Counts physical lines from 1. The increment also runs after the continue for blank lines, so
    // a reported number matches what an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> w = StatementWords(line);
        if (w.empty()) continue;
        try {
            // Must be set before the call, because a layer statement stores this number for the
            // texture check after the loop.
            description.line = number;
            description.Statement(w);
        } catch (const DescriptionError& e) {
            std::fprintf(stderr, "%s:%d: %s\n", argv[1], number, e.what());
            return 1;
        }
    }
    // The message uses the line stored with the layer, not the last line read, so it points at the
    // layer that named the missing texture.
    if (const auto unlisted = description.UnlistedTexture()) {
        std::fprintf(stderr, "%s:%d: %s\n", argv[1], unlisted->first, unlisted->second.c_str());
        return 1;
    }
    std::string why;
    // Reached only with a fully accepted description. On failure the writer puts the reason in
    // why.
    if (!description.writer.WriteFile(argv[2], &why)) {
        std::fprintf(stderr, "animdata: cannot write %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    return 0;
}
