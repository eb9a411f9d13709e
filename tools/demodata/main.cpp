// demodata: writes the demo's stage, effect and sound files from a short text description, so
// that the demo's data is made at build time. The description's statements are kFormat below,
// which `demodata --help` prints.
#include "mise/io/MemoryWriter.h"
#include "mise/layout/LayoutBinders.h"
#include "mise/layout/Map2DLayout.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/model/ModelBinders.h"
#include "port/bm3/BinaryLayout.h"
#include "port/os/CodePage.h"
#include "tools/lib/ChipFileWriter.h"
#include "tools/lib/DescriptionText.h"
#include "tools/lib/EffectBinaryWriter.h"
#include "tools/lib/MiseDocumentWriter.h"
#include "tools/lib/PNGWriter.h"
#include "tools/lib/ToolOutput.h"
#include "tools/lib/sound/WaveWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Carries out a description statement by statement, keeping at most one open item of each kind:
// picture, chip file, map, effect and music. An item collects its parts in memory and is written
// to the output folder when the next of its kind starts or the text ends, while a tone is written
// at once. A map names its chip file and a chip file names its picture, so closing runs from map
// to chips to picture. Files appear as the text is read, so a late error can leave earlier ones on
// disk.
constexpr char kUsage[] = "usage: demodata DESCRIPTION OUTPUT_FOLDER\n"
                          "       demodata --help\n";

constexpr char kFormat[] = R"(
Writes the demo's stage, effect and sound files from a text description.

Every NAME is a path inside OUTPUT_FOLDER, and the same path inside the package (files refer to
each other by it). One statement a line; '#' starts a comment. Numbers are decimal unless they
start with 0x; colours are 0xRRGGBB, or 0xAARRGGBB where an alpha is wanted.

A stage (a tile map the engine draws and collides with):
  picture NAME W H COLOUR          the tile picture (PNG), filled with one colour
  fill X Y W H COLOUR              paints a rectangle of the picture
  chips NAME                       the chip file; the chips below cut the picture
  chip ID X Y W H                  a chip: a rectangle of the picture, a wall all over
  map NAME                         the document: one hidden layer "map" holding the tile map
  place ID LEFT TOP [COUNT DX DY]  COUNT placements of chip ID, each DX, DY from the one before

An effect (for the particle runtime):
  effect NAME LIFE                 an effect binary living LIFE frames (0: until its emitters end)
  emitter KEY=VALUE ...            an emitter of the current effect; keys: count, start,
                                   interval, life, seed, blend=add|alpha, size=START,END,
                                   colour=FROM,TO, velocity=X,Y, spread=X,Y, gravity=X,Y,
                                   texture=NAME (a picture the particles show, tinted by their
                                   colour: NAME.dds, .png or .bmp in the folder "texture"
                                   beside the effect's folder "bmsln", as NAME is without its
                                   extension; the picture is not written here)

Sounds:
  tone NAME RATE MS FROM TO        a wave (RIFF, 16-bit mono): a tone gliding from FROM to TO
                                   hertz over MS milliseconds, fading out
  music NAME RATE                  music (Ogg Vorbis, mono) made of the notes below, with a
                                   loop file NAME less its extension plus ".sfl"
  notes MS HZ ...                  notes of MS milliseconds each (0 hertz rests)
  loop NOTE                        the music loops back to the start of note NOTE (from 0) when
                                   it ends
)";

using Tools::DescriptionError;
using Tools::ExpectWordCount;
using Tools::ParseDecimal;
using Tools::ParseInteger;
using Tools::ParseIntegerWithin;
using Tools::SplitList;
using Tools::StatementWords;

namespace fs = std::filesystem;

class Description {
public:
    explicit Description(fs::path folder) : m_folder(std::move(folder)) {}

    // Needs at least one word, since w[0] picks the case. Errors are thrown without a line number,
    // which main adds.
    void Statement(const std::vector<std::string>& w) {
        const std::string& op = w[0];
        if (op == "picture") {
            ExpectWordCount(w, 5);
            // Closes all open items, the effect and the music included, so an emitter or notes
            // statement after a new picture needs its own effect or music first.
            Finish();
            // A name that is not empty marks the item as open. It is set after Finish(), which
            // clears it.
            m_pictureName = w[1];
            m_picture = {};
            // The side limits also bound the buffer below, at 4096 * 4096 * 4 = 67108864 bytes.
            m_picture.width = std::uint32_t(ParseIntegerWithin(w[2], 1, 4096));
            m_picture.height = std::uint32_t(ParseIntegerWithin(w[3], 1, 4096));
            m_picture.colorType = Tools::PngFixture::RGBA;
            m_picture.pixels.resize(std::size_t(m_picture.width) * m_picture.height * 4);
            // The resized buffer is all zeros, which is transparent. Painting it through Fill sets
            // the alpha as well as the colour.
            Fill(0, 0, m_picture.width, m_picture.height, std::uint32_t(ParseInteger(w[4])));
        } else if (op == "fill") {
            ExpectWordCount(w, 6);
            if (m_pictureName.empty()) throw DescriptionError("fill needs a picture");
            Fill(ParseInteger(w[1]), ParseInteger(w[2]), ParseInteger(w[3]), ParseInteger(w[4]),
                 std::uint32_t(ParseInteger(w[5])));
        } else if (op == "chips") {
            ExpectWordCount(w, 2);
            if (m_pictureName.empty()) throw DescriptionError("chips need a picture");
            // Closes the chip file before, and its map, but leaves the picture open, so several
            // chip files can cut the same picture.
            FinishChips();
            m_chipsName = w[1];
            m_chips = {};
            // The picture is entered as texture 1, the number that each chip record passes as its
            // second argument. The two must stay the same.
            m_chips.textures = {{1, m_pictureName}};
        } else if (op == "chip") {
            ExpectWordCount(w, 6);
            if (m_chipsName.empty()) throw DescriptionError("chip needs a chip file");
            Mise::TileInfo chip = Tools::ChipRecord(
                std::uint32_t(ParseInteger(w[1])), 1, int(ParseIntegerWithin(w[2], 0, 32767)),
                int(ParseIntegerWithin(w[3], 0, 32767)), int(ParseIntegerWithin(w[4], 1, 32767)),
                int(ParseIntegerWithin(w[5], 1, 32767)));
            // Bounds as large as the chip itself are what make the whole rectangle a wall.
            chip.boundWidth = chip.width;
            chip.boundHeight = chip.height;
            m_chips.chips.push_back({chip});
        } else if (op == "map") {
            ExpectWordCount(w, 2);
            if (m_chipsName.empty()) throw DescriptionError("map needs a chip file");
            // Only the map before is closed. The chip file stays open, so several maps can use it,
            // and chips can still be added to it after a map has begun.
            FinishMap();
            m_mapName = w[1];
            m_placements.clear();
        } else if (op == "place") {
            if (w.size() != 4 && w.size() != 7)
                throw DescriptionError("place ID LEFT TOP [COUNT DX DY]");
            if (m_mapName.empty()) throw DescriptionError("place needs a map");
            // The short form is a single placement with no step, so one loop serves both forms.
            const long long count = w.size() == 7 ? ParseIntegerWithin(w[4], 1, 10000) : 1;
            const long long dx = w.size() == 7 ? ParseInteger(w[5]) : 0;
            const long long dy = w.size() == 7 ? ParseInteger(w[6]) : 0;
            // Copy i lies i steps from the first. "place 3 0 64 4 32 0" puts chip 3 at (0,64),
            // (32,64), (64,64) and (96,64).
            for (long long i = 0; i < count; ++i)
                m_placements.push_back(Tools::Placement(std::uint32_t(ParseInteger(w[1])),
                                                        int(ParseInteger(w[2]) + dx * i),
                                                        int(ParseInteger(w[3]) + dy * i)));
        } else if (op == "effect") {
            ExpectWordCount(w, 3);
            FinishEffect();
            m_effectName = w[1];
            // For effects the pointer, not the name, marks the item as open.
            m_effect = std::make_unique<Tools::EffectBinaryWriter>();
            m_effect->SetLife(std::uint32_t(ParseIntegerWithin(w[2], 0, 1000000)));
        } else if (op == "emitter") {
            if (!m_effect) throw DescriptionError("emitter needs an effect");
            // The effect is passed along because a texture key needs an index from it. A bad key
            // throws before AddEmitter runs, so no half-read emitter is added.
            m_effect->AddEmitter(Emitter(w, *m_effect));
        } else if (op == "tone") {
            ExpectWordCount(w, 6);
            // Leaves no open item behind, so a tone may stand between the statements of a stage,
            // an effect or a piece of music.
            Tone(w[1], ParseIntegerWithin(w[2], 8000, 96000), ParseIntegerWithin(w[3], 1, 60000),
                 ParseDecimal(w[4]), ParseDecimal(w[5]));
        } else if (op == "music") {
            ExpectWordCount(w, 3);
            FinishMusic();
            m_musicName = w[1];
            m_musicRate = std::uint32_t(ParseIntegerWithin(w[2], 8000, 96000));
            // Notes and loop belong to one piece of music. Without these two resets the new piece
            // would inherit them from the one before.
            m_notes.clear();
            m_loopNote = -1;
        } else if (op == "notes") {
            if (w.size() < 3) throw DescriptionError("notes MS HZ ...");
            if (m_musicName.empty()) throw DescriptionError("notes need music");
            const long long ms = ParseIntegerWithin(w[1], 1, 60000);
            // The notes of one statement share a length. They are appended, so the numbers that
            // loop uses run on across several notes statements.
            for (std::size_t i = 2; i < w.size(); ++i)
                m_notes.push_back({ms, ParseDecimal(w[i])});
        } else if (op == "loop") {
            ExpectWordCount(w, 2);
            if (m_musicName.empty()) throw DescriptionError("loop needs music");
            // Only a rough range is checked here, because more notes may follow. FinishMusic
            // compares the number with the real count.
            m_loopNote = ParseIntegerWithin(w[1], 0, 1000000);
        } else {
            throw DescriptionError("unknown statement: " + op);
        }
    }

    // Writes what the last statements of each kind described.
    void Finish() {
        // Each step clears its own open mark, so the call inside FinishChips finds no map left,
        // and a second Finish() writes nothing again.
        FinishMap();
        FinishChips();
        if (!m_pictureName.empty()) {
            // An empty result is how a failed encoding shows itself, so it must not be written out
            // as a file.
            const std::vector<std::uint8_t> bytes = Tools::WritePNG(m_picture);
            if (bytes.empty())
                throw DescriptionError("the picture " + m_pictureName + " cannot be made");
            Write(m_pictureName, bytes);
            m_pictureName.clear();
        }
        FinishEffect();
        FinishMusic();
    }

private:
    // One note of the open music. A pitch of 0 hertz is a rest that still takes up its ms.
    struct Note {
        long long ms;
        double hertz;
    };

    // Turns a failed write into a DescriptionError naming the path and the reason, so it reaches
    // main's handler like a mistake in the text.
    void Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path path = m_folder / name;
        std::string why;
        if (!Tools::WriteBytesMakingFolders(path.string(), bytes, &why))
            throw DescriptionError("cannot write " + path.string() + ": " + why);
    }

    // Clips the rectangle to the picture, so it may hang over an edge: x = -4 with w = 10 paints
    // columns 0 to 5. A rectangle wholly outside, or with no width or height, paints nothing. The
    // pixel buffer must already have its full size.
    void Fill(long long x, long long y, long long w, long long h, std::uint32_t rgb) {
        for (long long row = std::max(0LL, y); row < std::min<long long>(y + h, m_picture.height);
             ++row)
            for (long long col = std::max(0LL, x);
                 col < std::min<long long>(x + w, m_picture.width); ++col) {
                // Rows follow one another at four bytes a pixel. In a picture 100 wide, column 3
                // of row 2 starts at byte (2 * 100 + 3) * 4 = 812.
                std::uint8_t* p = &m_picture.pixels[(std::size_t(row) * m_picture.width +
                                                     std::size_t(col)) * 4];
                p[0] = std::uint8_t(rgb >> 16);
                p[1] = std::uint8_t(rgb >> 8);
                p[2] = std::uint8_t(rgb);
                // Picture pixels are always opaque, and an alpha given in the colour is ignored.
                p[3] = 0xFF;
            }
    }

    void FinishChips() {
        if (m_chipsName.empty()) return;
        // The map must be written while m_chipsName is still set, because FinishMap puts that name
        // into the document. Clearing the name first would leave the map pointing at no chip file.
        FinishMap();
        Write(m_chipsName, Tools::ChipFileBytes(m_chips));
        m_chipsName.clear();
    }

    // A hidden document: the engine's tile map draws the layer through a render slot, so the
    // document library must not draw it a second time over everything else.
    void FinishMap() {
        if (m_mapName.empty()) return;
        // Registered before the document is built, because its text refers to types by name,
        // Map2DLayout among them.
        Mise::RegisterModelBinders();
        Mise::RegisterLayoutBinders();
        std::string error;
        // The layer finds its chip file by resourceID=1, which must match the resource line above
        // it. The file name goes in as written, since it is also the path inside the package.
        std::unique_ptr<Mise::MiseData> doc = Tools::BuildMiseDocument(
            "document stName=stage visible=0\n"
            "resource ChipResource resourceID=1 stName=tiles stChipFile=" +
                m_chipsName +
                "\n"
                "layer stName=map layerID=1 resourceID=1\n"
                "key beginFrame=0 activeLength=1\n"
                "layout Map2DLayout\n",
            error);
        if (!doc) throw DescriptionError("the map document: " + error);
        // The cast is not checked at run time. It holds because the text above gives the first key
        // frame of the first layer a Map2DLayout, so the two must change together. A missing layer
        // or key frame makes at() throw, which main reports.
        auto* layout =
            static_cast<Mise::Map2DLayout*>(doc->layers.at(0)->keyFrames.at(0)->layout.get());
        // The placements are set on the built layout directly and do not pass through the text.
        layout->SetPlacements(m_placements);
        Mise::MemoryWriter out;
        // Saved to memory first, so a failed save leaves no partial map file.
        if (!doc->SaveFile(&out)) throw DescriptionError("the map document cannot be saved");
        Write(m_mapName, out.TakeBytes());
        m_mapName.clear();
    }

    // Starts from the default emitter and overwrites the fields whose keys are given, in any
    // order, the last one winning when a key is repeated. Of the effect it uses only the texture
    // index lookup.
    static port::bm3::EmitterRecord Emitter(const std::vector<std::string>& w,
                                            Tools::EffectBinaryWriter& effect) {
        port::bm3::EmitterRecord e = Tools::EffectBinaryWriter::DefaultEmitter();
        for (std::size_t i = 1; i < w.size(); ++i) {
            const std::size_t eq = w[i].find('=');
            if (eq == std::string::npos) throw DescriptionError("emitter wants KEY=VALUE: " + w[i]);
            const std::string key = w[i].substr(0, eq), value = w[i].substr(eq + 1);
            // Split before the key is known. Keys with a single value read value and leave parts
            // alone.
            const std::vector<std::string> parts = SplitList(value);
            // Stores two numbers in out[0] and out[1], so the target must have room for two
            // floats. The error names the key being read.
            auto pair = [&](float* out) {
                if (parts.size() != 2) throw DescriptionError(key + " takes two values");
                out[0] = float(ParseDecimal(parts[0]));
                out[1] = float(ParseDecimal(parts[1]));
            };
            if (key == "count") {
                e.count = std::uint32_t(ParseIntegerWithin(value, 1, port::bm3::kMaxParticles));
            } else if (key == "start") {
                e.start = std::uint32_t(ParseIntegerWithin(value, 0, 1000000));
            } else if (key == "interval") {
                e.interval = std::uint32_t(ParseIntegerWithin(value, 0, 1000000));
            } else if (key == "life") {
                e.life = std::uint32_t(ParseIntegerWithin(value, 1, 1000000));
            } else if (key == "seed") {
                e.seed = std::uint32_t(ParseInteger(value));
            } else if (key == "blend") {
                // Refusing other words first lets the next line treat whatever is not "add" as
                // alpha.
                if (value != "add" && value != "alpha")
                    throw DescriptionError("blend is add or alpha");
                e.blend = value == "add" ? port::bm3::kBlendAdd : port::bm3::kBlendAlpha;
            } else if (key == "size") {
                // Start and end size are separate fields, while pair writes to two floats in a
                // row, so the values pass through a small array.
                float size[2];
                pair(size);
                e.sizeStart = size[0];
                e.sizeEnd = size[1];
            } else if (key == "colour") {
                if (parts.size() != 2) throw DescriptionError("colour takes two values");
                for (int end = 0; end < 2; ++end) {
                    // Channels become 0 to 1 in the order red, green, blue, alpha. 0x80FF0000
                    // gives 1, 0, 0 and about 0.5. A colour written with six digits has alpha 0
                    // here, so a visible particle needs the alpha digits.
                    const std::uint32_t argb = std::uint32_t(ParseInteger(parts[std::size_t(end)]));
                    float* c = end == 0 ? e.colourStart : e.colourEnd;
                    for (int k = 0; k < 3; ++k)
                        c[k] = float((argb >> (16 - 8 * k)) & 0xFF) / 255.0f;
                    c[3] = float(argb >> 24) / 255.0f;
                }
            } else if (key == "velocity") {
                pair(e.velocity);
            } else if (key == "spread") {
                pair(e.spread);
            } else if (key == "gravity") {
                pair(e.gravity);
            } else if (key == "texture") {
                // Names are the package's (code page 932, as the description is written); the
                // binary keeps them in UTF-16, without an extension.
                std::u16string name;
                // Bytes that do not convert are refused and not replaced, since a changed name
                // would no longer match the picture's file.
                if (value.empty() || !port::os::Cp932ToUtf16(value, &name, port::os::BadText::Fail))
                    throw DescriptionError("texture takes a name (without extension): " + value);
                e.texture = effect.TextureIndex(name);
            } else {
                throw DescriptionError("unknown emitter key: " + key);
            }
        }
        return e;
    }

    void FinishEffect() {
        if (!m_effect) return;
        Write(m_effectName, m_effect->Build());
        // Dropping the writer closes the effect, and a later emitter is refused until a new effect
        // begins.
        m_effect.reset();
    }

    // Sine samples at a gliding pitch; the phase carries on across notes, so joins do not click.
    static void Sing(std::vector<std::int16_t>& out, std::uint32_t rate, long long ms,
                     double from, double to, double& phase) {
        // Rounds down to whole samples: 250 ms at 44100 gives 11025. The product is 64-bit because
        // 60000 ms at 96000 is 5760000000, too large for 32 bits.
        const long long count = ms * rate / 1000;
        // The ramp at each end is a hundredth of a second, 441 samples at 44100, or the whole note
        // when that is shorter.
        const long long fade = std::min<long long>(count, rate / 100);
        for (long long i = 0; i < count; ++i) {
            const double t = double(i) / double(count);
            const double hertz = from + (to - from) * t;
            // Adds one sample's share of a turn: 441 hertz at 44100 adds a hundredth. Summing
            // steps keeps the wave continuous while the pitch glides, where working from i and the
            // current pitch would not.
            phase += 2.0 * M_PI * hertz / rate;
            // Loudness falls from 0.35 towards 0.14 over the note, so samples stay within about
            // 11468 and fit 16 bits. At 0 hertz the gain is 0 and the phase stands still, which
            // makes a rest.
            double gain = hertz > 0 ? 0.35 * (1.0 - 0.6 * t) : 0.0;
            // Rises from silence at the start, and the next line falls back towards it at the end.
            // In a note as short as the ramp both apply to nearly all samples.
            if (i < fade) gain *= double(i) / fade;
            if (count - i < fade) gain *= double(count - i) / fade;
            out.push_back(std::int16_t(std::lround(32767.0 * gain * std::sin(phase))));
        }
    }

    // Puts the low byte first whatever the machine's own byte order, as RIFF wave data needs: -2
    // becomes FE FF.
    static std::vector<std::uint8_t> Bytes16(const std::vector<std::int16_t>& samples) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(samples.size() * 2);
        for (std::int16_t s : samples) {
            bytes.push_back(std::uint8_t(std::uint16_t(s) & 0xFF));
            bytes.push_back(std::uint8_t(std::uint16_t(s) >> 8));
        }
        return bytes;
    }

    void Tone(const std::string& name, long long rate, long long ms, double from, double to) {
        std::vector<std::int16_t> samples;
        double phase = 0;
        Sing(samples, std::uint32_t(rate), ms, from, to, phase);
        Write(name, kst::tools::WriteRiffWave(port::sound::MakePcmFormat(std::uint32_t(rate), 1),
                                              Bytes16(samples)));
    }

    void FinishMusic() {
        if (m_musicName.empty()) return;
        // Tested only when the music is closed, because its notes come in later statements.
        if (m_notes.empty()) throw DescriptionError("the music " + m_musicName + " has no notes");
        // Notes count from 0, so with four notes 3 is the last valid start. The test for -1 comes
        // first, as the cast would make it huge.
        if (m_loopNote >= 0 && std::size_t(m_loopNote) >= m_notes.size())
            throw DescriptionError("the loop starts after the last note");
        std::vector<std::int16_t> samples;
        double phase = 0;
        std::size_t loopStart = 0;
        for (std::size_t i = 0; i < m_notes.size(); ++i) {
            // Taken before the note's samples are added, so it is the index of its first sample.
            // With three notes of 500 ms at 8000, "loop 1" gives a start of 4000 and a length of
            // 8000. Without a loop, -1 matches no note.
            if (static_cast<long long>(i) == m_loopNote) loopStart = samples.size();
            // The same pitch is passed as start and end, so the note does not glide. The shared
            // phase runs on from one note to the next.
            Sing(samples, m_musicRate, m_notes[i].ms, m_notes[i].hertz, m_notes[i].hertz, phase);
        }
        Write(m_musicName, kst::tools::WriteOggVorbis(samples, 1, m_musicRate));
        if (m_loopNote >= 0) {
            // "bgm/a.ogg" becomes "bgm/a.sfl", with forward slashes kept on all platforms.
            std::string loopName = fs::path(m_musicName).replace_extension(".sfl").generic_string();
            // The second number is a length in samples, not an end position, and it reaches to the
            // end of the music.
            Write(loopName, kst::tools::WriteLoopFile(std::uint32_t(loopStart),
                                                      std::uint32_t(samples.size() - loopStart)));
        }
        m_musicName.clear();
    }

    fs::path m_folder;
    // Except for the effect's, a name here is empty while no item of its kind is open.
    std::string m_pictureName, m_chipsName, m_mapName, m_effectName, m_musicName;
    Tools::PngFixture m_picture;
    Tools::ChipFileDescription m_chips;
    std::vector<Mise::ChipLayout> m_placements;
    std::unique_ptr<Tools::EffectBinaryWriter> m_effect;
    std::uint32_t m_musicRate = 0;
    std::vector<Note> m_notes;
    // -1 means no loop, in which case no loop file is written.
    long long m_loopNote = -1;
};

} // namespace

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
    // Opened as binary so that names in code page 932 arrive byte for byte, with no newline
    // translation.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "demodata: cannot read %s\n", argv[1]);
        return 1;
    }
    Description description(argv[2]);
    std::string line;
    // While above 0 this is the line being carried out, and 0 means that no line is to blame.
    int number = 0;
    try {
        while (std::getline(in, line)) {
            ++number;
            const std::vector<std::string> w = StatementWords(line);
            if (!w.empty()) description.Statement(w);
        }
        // Reset so that an error while closing the last items is not pinned on the last line. An
        // item closed by a later statement is still reported at that statement's line.
        number = 0;
        description.Finish();
    } catch (const std::exception& e) {
        if (number > 0)
            std::fprintf(stderr, "demodata: %s:%d: %s\n", argv[1], number, e.what());
        else
            std::fprintf(stderr, "demodata: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
