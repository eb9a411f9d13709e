#include "engine/anim/AnimationFileReader.h"

#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/AnimationStaging2D.h"
#include "engine/anim/AnimationStore.h"
#include "engine/anim/BMLayerData.h"
#include "engine/anim/LayerMatrix.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/effect/IBM.h"
#include "engine/system/ISystem.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/DrawableParts.h"
#include "platform/gfx/IGraphics.h"
#include "platform/gfx/Matrix4.h"
#include "platform/image/Image.h"
#include "platform/image/Palette.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

namespace Tarn {

namespace {

// Thrown inside the reader for a file it refuses, with what is wrong; never leaves it.
struct Damaged {
    const char* why;
    std::string where = {}; // the take and key frame being read, when the reader knows
};
constexpr const char* kEndsEarly = "the file ends before its data does";
constexpr const char* kCountTooLarge = "a count is larger than the rest of the file can hold";
constexpr const char* kUnreadable = "the file cannot be read to its end";

// Fewest bytes each record can take, to bound counts by what the file still holds.
constexpr std::uint32_t kNameBytes = 128;
constexpr std::uint32_t kEffectLayerBytes = 2 + 64;
constexpr std::uint32_t kTakeRecordBytes = 1 + 4;
constexpr std::uint32_t kKeyFrameBytes = 2 + 1 + 1 + 48 + 8;
constexpr std::uint32_t kBoxBytes = 4 * 4 + 2;
constexpr std::uint32_t kPointBytes = 4 + 4;
constexpr int kMaxCount = 127; // counts the model keeps in signed bytes
// Most bytes a key frame can take: its header with the layer kinds, its layer records (each at
// most a shape with four parameters and a transform block), values and flags, its boxes (at most
// kMaxCount in all, in three lists) and points.
constexpr std::uint32_t kMostLayerRecordBytes = 4 + 1 + 8 + 8 + 4 + 1 + 16 + 2;
constexpr std::uint32_t kMostBoxSectionBytes = 1 + 16 + 3 + kMaxCount * kBoxBytes;
constexpr std::uint32_t kMostKeyFrameBytes = 2 + 1 + kMaxCount + 1 +
                                             kMaxCount * kMostLayerRecordBytes + 48 + 8 +
                                             kMostBoxSectionBytes + (1 + kMaxCount * kPointBytes);
// A VLBM file: magic, fields up to the packed size (a u32 at byte 18), then the packed pixels.
constexpr std::uint32_t kVLBMHeaderBytes = 22;
constexpr std::uint32_t kVLBMPackedSizeAt = 18;
static_assert(kMostKeyFrameBytes <= VL4::FileReader::BufferSize / 2);
// The reader's buffer size, after what a window keeps of the buffer before.
constexpr std::uint32_t kStreamBufferBytes = VL4::FileReader::BufferSize + kMostKeyFrameBytes;

// Bytes lying whole in the read buffer, read through a pointer of the reader's own: a run of
// fields is then not a load and a store of the stream's position each. Reads past the end throw
// Damaged.
class Cursor {
public:
    Cursor(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}

    const std::uint8_t* At() const { return at_; }
    // A count of records of at least recordBytes each must fit in what the cursor holds.
    void Bound(std::int64_t count, std::uint32_t recordBytes) const {
        if (count > 0 && std::uint64_t(count) * recordBytes > std::uint64_t(end_ - at_))
            throw Damaged{kCountTooLarge};
    }
    template <std::uint32_t N> const std::uint8_t* Fixed() {
        if (std::size_t(end_ - at_) < N) throw Damaged{kEndsEarly};
        const std::uint8_t* p = at_;
        at_ += N;
        return p;
    }
    bool Holds(std::size_t count) const { return std::size_t(end_ - at_) >= count; }
    // The next count bytes, in place.
    const std::uint8_t* Span(std::uint32_t count) {
        if (std::size_t(end_ - at_) < count) throw Damaged{kEndsEarly};
        const std::uint8_t* p = at_;
        at_ += count;
        return p;
    }
    std::uint8_t U8() { return *Fixed<1>(); }
    std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
    std::int16_t I16() { return VL4::LoadS16LE(Fixed<2>()); }
    std::uint32_t U32() { return VL4::LoadU32LE(Fixed<4>()); }

private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// The file's bytes, taken from the reader a buffer at a time: whole buffers decipher in one pass,
// and the fields are cut from memory. Reads past the end throw Damaged.
class Stream {
public:
    explicit Stream(VL4::PackageFileReader& reader)
        : reader_(reader), left_(reader.GetSize() - reader.Tell()),
          buffer_(new std::uint8_t[kStreamBufferBytes]) {}

    std::uint32_t Remaining() const { return left_ + std::uint32_t(end_ - at_); }
    // A count of records of at least recordBytes each must fit in what remains.
    void Bound(std::int64_t count, std::uint32_t recordBytes) const {
        if (count > 0 && std::uint64_t(count) * recordBytes > Remaining())
            throw Damaged{kCountTooLarge};
    }

    void Bytes(void* out, std::uint32_t count) {
        // Nearly every field lies whole in the buffer.
        if (count <= end_ - at_) {
            std::memcpy(out, buffer_.get() + at_, count);
            at_ += count;
            return;
        }
        auto* to = static_cast<std::uint8_t*>(out);
        while (count > 0) {
            if (at_ == end_) Refill();
            const std::uint32_t n = std::min<std::uint32_t>(count, std::uint32_t(end_ - at_));
            std::memcpy(to, buffer_.get() + at_, n);
            at_ += n;
            to += n;
            count -= n;
        }
    }
    // The next N bytes: in place when the buffer holds them, else gathered.
    template <std::uint32_t N> const std::uint8_t* Fixed() {
        static_assert(N <= sizeof gathered_);
        if (end_ - at_ >= N) {
            const std::uint8_t* p = buffer_.get() + at_;
            at_ += N;
            return p;
        }
        Bytes(gathered_, N);
        return gathered_;
    }
    std::uint8_t U8() { return *Fixed<1>(); }
    std::int8_t I8() { return static_cast<std::int8_t>(U8()); }
    std::int16_t I16() { return VL4::LoadS16LE(Fixed<2>()); }
    std::uint32_t U32() { return VL4::LoadU32LE(Fixed<4>()); }

    // The next bytes in place: at least n of them, or all that remain when fewer do. Give the
    // cursor back to Advance once read.
    Cursor Window(std::uint32_t n) {
        const std::uint32_t want = std::min(n, Remaining());
        if (end_ - at_ < want) {
            const std::size_t kept = end_ - at_;
            std::memmove(buffer_.get(), buffer_.get() + at_, kept);
            at_ = 0;
            end_ = kept;
            // A whole buffer's worth: a file read from disk then goes straight to this buffer
            // instead of through the reader's own.
            const std::uint32_t more = std::min(left_, VL4::FileReader::BufferSize);
            if (!reader_.Read(buffer_.get() + kept, more)) throw Damaged{kUnreadable};
            left_ -= more;
            end_ += more;
        }
        return Cursor(buffer_.get() + at_, buffer_.get() + end_);
    }
    // Moves past what a cursor from Window has read.
    void Advance(const Cursor& read) { at_ = std::size_t(read.At() - buffer_.get()); }

    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // A u32 length, then that many bytes.
    std::string String() {
        const std::uint32_t length = U32();
        Bound(length, 1);
        std::string s(length, '\0');
        Bytes(s.data(), length);
        return s;
    }
    // A zero-terminated name in a 128-byte field; one without a terminator keeps all 128.
    std::string Name() {
        char field[kNameBytes];
        Bytes(field, kNameBytes);
        return std::string(field, strnlen(field, kNameBytes));
    }

private:
    void Refill() {
        const std::uint32_t n = std::min(left_, VL4::FileReader::BufferSize);
        if (n == 0 || !reader_.Read(buffer_.get(), n))
            throw Damaged{n == 0 ? kEndsEarly : kUnreadable};
        left_ -= n;
        at_ = 0;
        end_ = n;
    }

    VL4::PackageFileReader& reader_;
    std::uint32_t left_; // still in the reader
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::uint8_t gathered_[64];
};

// The fields of a drawable layer record. ReadLayerRecord sets every one: a load reads thousands,
// and a record zeroed first costs a block store each.
struct LayerRecord {
    std::int32_t texture;
    int shape;
    int x, y, w, h;
    int params[4]; // ring r0 r1 segments; cylinder c0 c1 c2 segments; centred q0 q1
    int anchorX, anchorY;
    int transformKind;
    std::uint32_t colour;
    int blend;
    // The transform block's scale (hundredths) and rotation (degrees) as the file gives them;
    // zero without a block.
    std::int16_t scale[2];
    std::int16_t rotation[3];
    int maskKind;
    bool keepSource;
    // A blend index outside 0-4: `blend` is the mode of the record before.
    bool blendKept;
};

enum Shape { ShapeSprite = 0, ShapeRing = 1, ShapeCylinder = 2, ShapeCentred = 3 };

// The shape parameters a record holds after its cut.
int ShapeParamCount(int shape) {
    return shape == ShapeRing ? 3 : shape == ShapeCylinder ? 4 : shape == ShapeCentred ? 2 : 0;
}

// The transform kind that carries a block of blend, colour, scale and rotation.
constexpr int kTransformBlock = kLayerTransformBlock;
constexpr int kTransformDouble = kLayerTransformDouble;

// A sprite cut with its shape pair: the quad's bottom edge shifted by q0 and its right edge by
// q1, about the cut's own corner. The one place the centred shape reaches the sprite.
void CutCentred(LayerSprite& sprite, const LayerTexture& texture, const LayerRecord& r) {
    sprite.SetTexture(texture, float(r.x), float(r.y), float(r.w), float(r.h),
                      float(r.params[0]), float(r.params[1]), 0.0f, 0.0f);
}

// The records of a file repeat a few placements over and over: the last matrix made for each
// transform kind is kept with what it was made from, and a record placed the same way shares it
// (the same bits LayerMatrix would give). Matrices are made in the load's store, which outlives
// the layers that borrow them.
class LayerMatrices {
public:
    explicit LayerMatrices(AnimationStore& store) : store_(store) {}

    const float* For(const LayerRecord& r) {
        const Key key = KeyOf(r);
        Entry& e = entries_[r.transformKind == kTransformDouble  ? 0
                            : r.transformKind == kTransformBlock ? 1
                                                                 : 2];
        if (!e.matrix || !(e.key == key)) Make(e, key, r);
        return e.matrix;
    }

private:
    // Everything LayerMatrix reads: kinds other than 0 and 2 all give the same Pre, and only
    // kind 2 reads scale and rotation (zero for the others).
    struct Key {
        std::int16_t kind, anchorX, anchorY, scale[2], rotation[3];
        bool operator==(const Key&) const = default;
    };
    static Key KeyOf(const LayerRecord& r) {
        return Key{
            std::int16_t(r.transformKind == kTransformDouble || r.transformKind == kTransformBlock
                             ? r.transformKind
                             : -1),
            std::int16_t(r.anchorX),
            std::int16_t(r.anchorY),
            {r.scale[0], r.scale[1]},
            {r.rotation[0], r.rotation[1], r.rotation[2]}};
    }
    struct Entry {
        const float* matrix = nullptr;
        Key key{};
    };
    [[gnu::noinline]] void Make(Entry& e, const Key& key, const LayerRecord& r) {
        float* made = store_.MakeArray<float>(16);
        const bool block = r.transformKind == kTransformBlock;
        LayerMatrix(r.transformKind, float(r.anchorX), float(r.anchorY),
                    float(r.scale[0]) * 0.01f, float(r.scale[1]) * 0.01f,
                    block ? Turn(r.rotation) : nullptr, made);
        e.matrix = made;
        e.key = key;
    }
    // The rotation of a record's degrees, kept per load: a file turns its layers by a few
    // angles only, and each costs six sines and cosines to make.
    const float* Turn(const std::int16_t* degrees) {
        std::uint32_t h = 0;
        for (int i = 0; i < 3; ++i)
            h = (h ^ std::uint16_t(degrees[i])) * 0x9E3779B1u;
        TurnEntry& t = turns_[h >> (32 - kTurnBits)];
        if (!t.made || !std::equal(degrees, degrees + 3, t.degrees)) {
            float radians[3];
            for (int i = 0; i < 3; ++i)
                radians[i] = float(degrees[i]) * 3.1415927f / 180.0f;
            VL4::Matrix4::RotationRollPitchYaw(radians[0], radians[1], radians[2], t.matrix);
            std::copy(degrees, degrees + 3, t.degrees);
            t.made = true;
        }
        return t.matrix;
    }

    struct TurnEntry {
        bool made = false;
        std::int16_t degrees[3];
        float matrix[16];
    };
    static constexpr int kTurnBits = 5;
    TurnEntry turns_[1 << kTurnBits];
    AnimationStore& store_;
    Entry entries_[3];
};

// Colours, as placements, repeat: the last one turned from its bytes is kept.
class LayerColours {
public:
    const float* For(std::uint32_t argb) {
        if (!made_ || argb != argb_) {
            VL4::DrawableParts::ColourOfARGB(argb, rgba_);
            argb_ = argb;
            made_ = true;
        }
        return rgba_;
    }

private:
    bool made_ = false;
    std::uint32_t argb_ = 0;
    float rgba_[4];
};

// A turned box costs a sine, a cosine and a product of transforms: each is made once per load
// and copied after that (boxes repeat from key frame to key frame even more than placements).
// A box that is not turned costs less to make than to look up.
class BoxCache {
public:
    CollisionBox Box(int left, int top, int right, int bottom, int angle) {
        if (angle == 0) return CollisionBox::FromEdges(left, top, right, bottom, 0);
        const Key key{left, top, right, bottom, angle};
        std::uint32_t h = 0;
        for (int v : {left, top, right, bottom, angle})
            h = (h ^ std::uint32_t(v)) * 0x9E3779B1u;
        Entry& e = entries_[h >> (32 - kBits)];
        if (!e.made || !(e.key == key)) {
            e.box = CollisionBox::FromEdges(left, top, right, bottom, angle);
            e.key = key;
            e.made = true;
        }
        return e.box;
    }

private:
    static constexpr int kBits = 5;
    struct Key {
        int left, top, right, bottom, angle;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        bool made = false;
        Key key{};
        CollisionBox box;
    };
    Entry entries_[1 << kBits];
};

std::string FolderOf(const char* path) {
    std::string p(path);
    const std::size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

// Whether a and b hold the same n bytes: a box section or a layer record is a few dozen bytes,
// compared eight at a time in place, the last eight overlapping.
bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (VL4::LoadU64LE(a + i) != VL4::LoadU64LE(b + i)) return false;
    return VL4::LoadU64LE(a + n - 8) == VL4::LoadU64LE(b + n - 8);
}

// folder/name; a file beside the animation file at the top of the tree is the name alone, never
// a path from the root.
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The length of the drawable layer record the cursor starts with, or 0 when the cursor does not
// hold it whole.
std::size_t LayerRecordLength(const Cursor& in, int version) {
    const std::uint8_t* p = in.At();
    const bool shaped = version >= 15;
    const std::size_t head = shaped ? 13 : 12;
    if (!in.Holds(head)) return 0;
    const int shape = shaped ? int(static_cast<std::int8_t>(p[4])) : int(ShapeSprite);
    const std::size_t placed = head + 2 * std::size_t(ShapeParamCount(shape)) + 5;
    if (!in.Holds(placed)) return 0;
    const std::size_t length =
        placed + (p[placed - 1] == kTransformBlock ? 16 : 0) + (version >= 16 ? 2 : 1);
    return in.Holds(length) ? length : 0;
}

// Sprite layers built from the records of a load, kept by the record's bytes and its place in
// the key frame: a record that repeats, byte for byte, one of the last two distinct records in
// its place builds a layer that shows just what that one shows (the same texture entry, cut,
// colour, matrix and blend), made as a copy without reading its fields again. Only layers
// without a source record are kept, and the mode of the record before counts where the record
// keeps it.
class LayerPrototypes {
public:
    static constexpr std::size_t kMostBytes = 48;

    SpriteLayerData* Find(int place, const std::uint8_t* record, std::size_t length,
                          int blendBefore) const {
        for (const Entry& e : entries_[std::size_t(place) % kPlaces])
            if (e.length == length && (e.blendBefore < 0 || e.blendBefore == blendBefore) &&
                SameBytes(e.bytes, record, length))
                return e.layer;
        return nullptr;
    }
    // blendBefore: the mode the layer's blend came from, or -1 when its record sets it. The
    // newer entry of a place comes first; the older makes way.
    void Keep(int place, const std::uint8_t* record, std::size_t length, int blendBefore,
              SpriteLayerData* layer) {
        Entry* pair = entries_[std::size_t(place) % kPlaces];
        pair[1] = pair[0];
        std::memcpy(pair[0].bytes, record, length);
        pair[0].length = length;
        pair[0].blendBefore = blendBefore;
        pair[0].layer = layer;
    }

private:
    static constexpr std::size_t kPlaces = 8;

    struct Entry {
        std::uint8_t bytes[kMostBytes];
        std::size_t length = 0; // none kept
        int blendBefore = -1;
        SpriteLayerData* layer = nullptr;
    };
    Entry entries_[kPlaces][2];
};
static_assert(kMostLayerRecordBytes <= LayerPrototypes::kMostBytes);

// Key frames repeat whole, placements, values, boxes and points alike, in runs or in turns: the
// last two distinct small key frames of a load whose layers are all sprites built from records
// (see LayerPrototypes), by their bytes after the duration and the blend mode before them.
class RepeatedKeyFrames {
public:
    static constexpr std::size_t kMostBytes = 512;
    static constexpr int kMostSprites = 8;

    struct Entry {
        std::uint8_t bytes[kMostBytes];
        std::size_t length = 0; // none kept
        int blendBefore = 0;
        int blendAfter = 0;
        AnimationKeyFrame frame;
        SpriteLayerData* sprites[kMostSprites];
    };

    // The entry whose bytes the cursor starts with, read after the same mode.
    const Entry* Find(const Cursor& in, int blendBefore) const {
        for (const Entry& e : entries_)
            if (e.length && e.blendBefore == blendBefore && in.Holds(e.length) &&
                SameBytes(e.bytes, in.At(), e.length))
                return &e;
        return nullptr;
    }
    // frame as read from the length bytes at body, its sprite layers in record order, in place
    // of the older entry.
    void Keep(const std::uint8_t* body, std::size_t length, int blendBefore, int blendAfter,
              const AnimationKeyFrame& frame, SpriteLayerData* const* sprites, int spriteCount) {
        if (length > kMostBytes) return;
        older_ ^= 1;
        Entry& e = entries_[older_ ^ 1];
        std::memcpy(e.bytes, body, length);
        e.length = length;
        e.blendBefore = blendBefore;
        e.blendAfter = blendAfter;
        e.frame = frame;
        std::copy(sprites, sprites + spriteCount, e.sprites);
    }

private:
    Entry entries_[2];
    int older_ = 0;
};

class Loader {
public:
    Loader(ISystem* system, const std::vector<MaskBinder>* binders, Stream& in, int version,
           const char* path, AnimationStaging2D& out)
        : system_(system), binders_(binders), in_(in), version_(version), path_(path),
          folder_(FolderOf(path)), out_(out) {
        graphics_ = system ? system->GetGraphics() : nullptr;
        context_ = graphics_ ? system->GetGraphicsContext() : nullptr;
        out_.store = std::make_unique<AnimationStore>();
        store_ = out_.store.get();
        matrices_.emplace(*store_);
        store_->spriteVertexShader = BuiltinVS(1);
        store_->spritePixelShader = SystemPS(0);
    }

    void Body(const char* paletteName) {
        try {
            Sections(paletteName);
        } catch (Damaged& damaged) {
            damaged.where = Where();
            throw;
        }
    }

private:
    void Sections(const char* paletteName) {
        MaskSources();
        if (paletteName && *paletteName &&
            palette_.Load(paletteName, VL4::PackageSet::GetCurrent()))
            hasPalette_ = true;
        Textures();
        Effects();
        const std::int32_t takeCount = in_.I32();
        in_.Bound(takeCount, kTakeRecordBytes);
        if (takeCount > 0) {
            out_.takes.reserve(std::size_t(takeCount));
            out_.motions.reserve(std::size_t(takeCount));
        }
        for (std::int32_t i = 0; i < takeCount; ++i)
            Take();
    }

    // The take (its place in the file, from 0, and its id) and key frame being read; empty
    // before the first take.
    std::string Where() const {
        if (take_ < 0) return {};
        std::string where = "take " + std::to_string(take_);
        if (takeId_ >= 0) where += " (id " + std::to_string(takeId_) + ")";
        if (keyFrame_ >= 0) where += ", key frame " + std::to_string(keyFrame_);
        return where;
    }

    // A layer naming a texture the file does not list shows nothing; the first one of a file is
    // named on stderr, as the file was most likely written wrong.
    void CheckTexture(const LayerRecord& r) {
        const std::size_t count = store_->textures.size();
        if (textureReported_ || (r.texture >= 0 && std::size_t(r.texture) < count)) return;
        textureReported_ = true;
        std::string what = Where() + ": a layer names texture " + std::to_string(r.texture) +
                           ", but the file lists ";
        what += count == 0 ? "no textures" : "textures 0 to " + std::to_string(count - 1) + " only";
        VL4::ReportFailure(path_, what);
    }

    const VL4::Palette* PaletteOrNull() const { return hasPalette_ ? &palette_ : nullptr; }

    void MaskSources() {
        const int count = in_.U8();
        out_.replacesMasks = true;
        out_.maskIds.assign(std::size_t(count), -1);
        for (int k = 0; k < count; ++k) {
            const std::uint8_t flag = in_.U8();
            const std::int32_t id = in_.I32();
            if (flag == 0) continue;
            out_.maskIds[std::size_t(k)] = id;
            maskSourceIds_.push_back(id);
        }
    }

    bool IsMaskSource(std::int32_t id) const {
        return std::find(maskSourceIds_.begin(), maskSourceIds_.end(), id) !=
               maskSourceIds_.end();
    }

    // A texture file that does not load is named with why, once in a file however many entries
    // name it: its layers show nothing, and the author would otherwise never learn which file
    // is missing. `onDisk`: the loader read it from the disk, as it reads resource directories.
    void ReportUnloadedTexture(int index, const std::string& path, bool onDisk) {
        if (std::find(unloadedTextures_.begin(), unloadedTextures_.end(), path) !=
            unloadedTextures_.end())
            return;
        unloadedTextures_.push_back(path);
        VL4::FileReader plain;
        VL4::PackageFileReader packaged;
        const bool opens = onDisk ? plain.Open(path) : packaged.Open(path);
        const int error = errno;
        const std::string what =
            "texture " + std::to_string(index) + " of the animation data \"" + path_ + "\"";
        VL4::ReportFailure(path, opens ? what + " is not a picture that can be read"
                                       : VL4::OpenFailure(what + " cannot be opened", error));
    }

    std::shared_ptr<VL4::D3D9Texture> LoadTexture(int index, const std::string& name) {
        if (!graphics_) return nullptr;
        const std::string path = Join(folder_, name);
        auto texture = graphics_->LoadTexture(path.c_str(), PaletteOrNull(), nullptr, nullptr,
                                              nullptr, nullptr);
        if (!texture) {
            const VL4::PackageSet* set = VL4::PackageSet::GetCurrent();
            ReportUnloadedTexture(
                index, path,
                set && set->IsInResourceDirectory(path.c_str(), std::uint32_t(path.size())));
        }
        return texture;
    }

    // An image file cut to (x, y, w + 2, h + 2), intersected with the image; an empty
    // intersection gives no texture.
    std::shared_ptr<VL4::D3D9Texture> ClippedTexture(int index, const std::string& name,
                                                     std::int32_t x, std::int32_t y, std::int32_t w,
                                                     std::int32_t h) {
        if (!graphics_) return nullptr;
        VL4::Image image;
        const std::string path = Join(folder_, name);
        if (!image.Load(path.c_str(), hasPalette_, VL4::PackageSet::GetCurrent())) {
            ReportUnloadedTexture(index, path, false);
            return nullptr;
        }
        const std::int64_t left = std::max<std::int64_t>(x, 0);
        const std::int64_t top = std::max<std::int64_t>(y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + w + 2, image.width);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + h + 2, image.height);
        if (right <= left || bottom <= top) return nullptr;
        image.x = std::int32_t(left);
        image.y = std::int32_t(top);
        image.width = std::int32_t(right - left);
        image.height = std::int32_t(bottom - top);
        return graphics_->CreateTextureFromImage(image, PaletteOrNull(), nullptr, nullptr);
    }

    std::shared_ptr<VL4::D3D9Texture> EmbeddedTexture() {
        const std::uint32_t magic = in_.U32();
        if (magic != VL4::Image::kVLBMMagic) return nullptr;
        // The image lies in the middle of the file: one that cannot be read leaves the rest of
        // the file unreadable.
        std::vector<std::uint8_t> file(kVLBMHeaderBytes);
        VL4::StoreU32LE(file.data(), magic);
        in_.Bytes(file.data() + 4, kVLBMHeaderBytes - 4);
        const std::uint32_t packed = VL4::LoadU32LE(file.data() + kVLBMPackedSizeAt);
        in_.Bound(packed, 1);
        file.resize(kVLBMHeaderBytes + packed);
        in_.Bytes(file.data() + kVLBMHeaderBytes, packed);
        VL4::Image image;
        bool outOfMemory = false;
        if (!image.DecodeVLBM(file.data(), file.size(), &outOfMemory)) {
            // A picture whose pixels found no memory is whole: the load ends as out of memory.
            if (outOfMemory) throw std::bad_alloc();
            throw Damaged{"a picture stored in the file is damaged"};
        }
        return graphics_
                   ? graphics_->CreateTextureFromImage(image, PaletteOrNull(), nullptr, nullptr)
                   : nullptr;
    }

    void Textures() {
        const int count = in_.I16();
        if (count <= 0) return;
        const bool named = version_ < 12;
        in_.Bound(count, named ? kNameBytes : 1);
        // Filled whole before the first layer borrows from it.
        std::vector<LayerTexture>& textures = store_->textures;
        textures.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            if (named) {
                textures.emplace_back(LoadTexture(i, in_.Name()));
                continue;
            }
            const std::uint8_t type = in_.U8();
            if (type == 0) {
                textures.emplace_back(LoadTexture(i, in_.String()));
            } else if (type == 4) {
                const std::string name = in_.String();
                const std::int32_t x = in_.I32(), y = in_.I32();
                const std::int32_t w = in_.I32(), h = in_.I32();
                textures.emplace_back(ClippedTexture(i, name, x, y, w, h));
            } else {
                textures.emplace_back(EmbeddedTexture());
            }
        }
    }

    void Effects() {
        const int count = in_.I16();
        if (count <= 0) return;
        in_.Bound(count, kNameBytes);
        std::shared_ptr<IBM> bm = system_ ? system_->GetBM() : nullptr;
        std::vector<std::shared_ptr<IBMBinary>>& effects = store_->effects;
        effects.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            const std::string name = in_.Name();
            effects.push_back(bm ? bm->LoadBinary(Join(folder_, "bmsln/" + name)) : nullptr);
        }
    }

    void Take() {
        ++take_;
        takeId_ = -1;
        keyFrame_ = -1;
        in_.U8(); // reserved
        const std::int32_t id = in_.I32();
        takeId_ = id;
        if (id == -1) {
            const std::int32_t newId = in_.I32();
            const std::int32_t existingId = in_.I32();
            out_.aliases.emplace_back(newId, existingId);
            return;
        }
        // A take has nothing to give back: its memory goes with the store.
        Actor2DTakeData* take = store_->MakeForgotten<Actor2DTakeData>();
        out_.takes.push_back(take);
        keep_ = false;
        if (id == -2) {
            // A continuation with nothing before it stays unlinked and unreachable.
            if (lastTake_) {
                lastTake_->next = take;
                take->prev = lastTake_;
            }
        } else {
            out_.motions.push_back({id, take});
            keep_ = IsMaskSource(id);
        }
        lastTake_ = take;

        const std::uint32_t values = in_.U32();
        take->values[0] = static_cast<std::int16_t>(values & 0xFFFF);
        take->values[1] = static_cast<std::int16_t>(values >> 16);
        take->loop = in_.U8();
        const int effectCount = in_.I8();
        take->effectLayers = std::int32_t(out_.layers.size());
        if (effectCount > 0) {
            in_.Bound(effectCount, kEffectLayerBytes);
            for (int k = 0; k < effectCount; ++k)
                takeEffects_[k] = EffectLayer();
            take->effectLayerCount = static_cast<std::int8_t>(effectCount);
        }

        const std::int32_t frameCount = in_.I32();
        if (frameCount < 0 || frameCount > kMaxCount)
            throw Damaged{"a take has a key frame count outside 0 to 127"};
        in_.Bound(frameCount, kKeyFrameBytes);
        take->keyFrames = store_->MakeArray<AnimationKeyFrame>(std::size_t(frameCount));
        take->keyFrameCount = static_cast<std::int8_t>(frameCount);
        std::int32_t running = 0;
        for (int i = 0; i < frameCount; ++i) {
            keyFrame_ = i;
            KeyFrame(*take, take->keyFrames[i], running);
        }
        take->length = running;
    }

    BMLayerData* EffectLayer() {
        const int index = in_.I16();
        BMLayerData* layer = BMLayerData::Create(*store_);
        out_.layers.push_back(layer);
        if (index >= 0 && std::size_t(index) < store_->effects.size())
            layer->UseEffectBinary(store_->effects[std::size_t(index)]);
        const std::uint8_t* raw = in_.Fixed<64>();
        for (int i = 0; i < 16; ++i)
            layer->matrix[i] = std::bit_cast<float>(VL4::LoadU32LE(raw + 4 * i));
        return layer;
    }

    // A key frame is read whole from the buffer, which holds the most one can take.
    void KeyFrame(const Actor2DTakeData& take, AnimationKeyFrame& frame, std::int32_t& running) {
        Cursor in = in_.Window(kMostKeyFrameBytes);
        running += std::int32_t(in.I16()) * 100;
        frame.end = running;
        // Layers that keep a source record are built in full.
        if (!keep_ && RepeatKeyFrame(in, take, frame)) {
            in_.Advance(in);
            return;
        }
        const std::uint8_t* body = in.At();
        const int blendBefore = runningBlend_;
        const int layerCount = static_cast<std::int8_t>(in.U8());
        if (layerCount < 0) throw Damaged{"a key frame has a negative layer count"};
        const std::uint8_t* kinds = in.Span(std::uint32_t(layerCount));
        in.U8(); // reserved

        // Made in place: a layer the key frame leaves out leaves its slot unused.
        IAnimationLayer** built =
            store_->MakeArrayForOverwrite<IAnimationLayer*>(std::size_t(layerCount));
        int builtCount = 0;
        int nextEffect = 0;
        // The sprite layers, for a key frame that repeats this one.
        SpriteLayerData* sprites[RepeatedKeyFrames::kMostSprites];
        int spriteCount = 0;
        bool repeatable = !keep_;
        for (int j = 0; j < layerCount; ++j) {
            if (kinds[j] == 2) {
                // Past the take's own effect layers there is nothing to show.
                if (nextEffect < take.effectLayerCount)
                    built[builtCount++] = takeEffects_[nextEffect];
                ++nextEffect;
                continue;
            }
            IAnimationLayer* layer = DrawableLayer(in, j);
            if (layer) built[builtCount++] = layer;
            if (!lastPrototype_ || spriteCount == RepeatedKeyFrames::kMostSprites)
                repeatable = false;
            else
                sprites[spriteCount++] = lastPrototype_;
        }
        frame.layers = builtCount > 0 ? built : nullptr;
        frame.layerCount = static_cast<std::int8_t>(builtCount);

        const std::uint8_t* raw = in.Fixed<48 + 8>();
        for (int v = 0; v < 24; ++v)
            frame.values[v] = VL4::LoadS16LE(raw + 2 * v);
        frame.flags[0] = VL4::LoadU32LE(raw + 48);
        frame.flags[1] = VL4::LoadU32LE(raw + 52);
        Boxes(in, frame);
        Points(in, frame);
        if (repeatable && !keep_)
            repeats_.Keep(body, std::size_t(in.At() - body), blendBefore, runningBlend_, frame,
                          sprites, spriteCount);
        in_.Advance(in);
    }

    // A key frame whose bytes after its duration repeat those of one of the last two kept, read
    // with the same mode before it: made as that one was, its layers copies of that one's (the
    // take's own effect layers in its effect places), its boxes shared, its points copied.
    bool RepeatKeyFrame(Cursor& in, const Actor2DTakeData& take, AnimationKeyFrame& frame) {
        const RepeatedKeyFrames::Entry* e = repeats_.Find(in, runningBlend_);
        if (!e) return false;
        const int layerCount = e->bytes[0];
        const std::uint8_t* kinds = e->bytes + 1;
        IAnimationLayer** built =
            store_->MakeArrayForOverwrite<IAnimationLayer*>(std::size_t(layerCount));
        int builtCount = 0;
        int nextEffect = 0;
        int nextSprite = 0;
        for (int j = 0; j < layerCount; ++j) {
            if (kinds[j] == 2) {
                if (nextEffect < take.effectLayerCount)
                    built[builtCount++] = takeEffects_[nextEffect];
                ++nextEffect;
                continue;
            }
            SpriteLayerData* layer =
                SpriteLayerData::CreateLike(*store_, *e->sprites[nextSprite++]);
            out_.layers.push_back(layer);
            built[builtCount++] = layer;
        }
        frame.layers = builtCount > 0 ? built : nullptr;
        frame.layerCount = static_cast<std::int8_t>(builtCount);
        std::copy(e->frame.values, e->frame.values + 24, frame.values);
        std::copy(e->frame.flags, e->frame.flags + 2, frame.flags);
        frame.boxes = e->frame.boxes;
        std::copy(e->frame.boxEnd, e->frame.boxEnd + 3, frame.boxEnd);
        frame.pointCount = e->frame.pointCount;
        frame.points = store_->MakeArrayForOverwrite<AnimationPoint>(std::size_t(frame.pointCount));
        for (int i = 0; i < frame.pointCount; ++i)
            ::new (frame.points + i) AnimationPoint(e->frame.points[i]);
        in.Span(std::uint32_t(e->length));
        runningBlend_ = e->blendAfter;
        return true;
    }

    // A list of boxes: a u8 count, then records of four i32 edges and an i16 angle each, all of
    // them in the cursor. Gives where its records start.
    const std::uint8_t* BoxList(Cursor& in, int& count, int capacity) {
        const int n = in.U8();
        if (count + n > capacity) throw Damaged{"a key frame holds more boxes than its capacity"};
        count += n;
        return in.Span(std::uint32_t(n) * kBoxBytes);
    }

    // The box section: v14+ a capacity and three lists; v10-13 a flag with a plain box (edges
    // only, angle 0) and two lists.
    void Boxes(Cursor& in, AnimationKeyFrame& frame) {
        // Boxes often stay put from one key frame to the next: nothing writes to a key frame's
        // boxes once loaded, so a frame whose box section repeats, byte for byte, the last one
        // that made boxes shares its array in the store (the section is read the same way and
        // ends at the same place).
        if (lastBoxes_ && in.Holds(lastSectionLength_) &&
            SameBytes(in.At(), lastSection_, lastSectionLength_)) {
            in.Span(std::uint32_t(lastSectionLength_));
            std::copy(lastEnds_, lastEnds_ + 3, frame.boxEnd);
            frame.boxes = lastBoxes_;
            return;
        }
        const std::uint8_t* section = in.At();
        const std::uint8_t* plain = nullptr;
        const std::uint8_t* lists[3] = {};
        int ends[3] = {};
        int count = 0;
        int first = 0;
        if (version_ >= 14) {
            const int capacity = in.I8();
            if (capacity < 0) throw Damaged{"a key frame has a negative box capacity"};
            for (int k = 0; k < 3; ++k) {
                lists[k] = BoxList(in, count, capacity);
                ends[k] = count;
            }
        } else {
            if (in.U8() != 0) {
                plain = in.Fixed<16>();
                count = 1;
            }
            ends[0] = count;
            first = 1;
            for (int k = 1; k < 3; ++k) {
                lists[k] = BoxList(in, count, kMaxCount);
                ends[k] = count;
            }
        }
        for (int k = 0; k < 3; ++k)
            frame.boxEnd[k] = static_cast<std::int8_t>(ends[k]);
        // Each box is made in place.
        CollisionBox* boxes = store_->MakeArrayForOverwrite<CollisionBox>(std::size_t(count));
        CollisionBox* next = boxes;
        if (plain)
            ::new (next++) CollisionBox(boxCache_.Box(VL4::LoadS32LE(plain),
                                                      VL4::LoadS32LE(plain + 4),
                                                      VL4::LoadS32LE(plain + 8),
                                                      VL4::LoadS32LE(plain + 12), 0));
        for (int k = first; k < 3; ++k) {
            const std::uint8_t* p = lists[k];
            for (int i = k == 0 ? 0 : ends[k - 1]; i < ends[k]; ++i, p += kBoxBytes)
                ::new (next++) CollisionBox(
                    boxCache_.Box(VL4::LoadS32LE(p), VL4::LoadS32LE(p + 4), VL4::LoadS32LE(p + 8),
                                  VL4::LoadS32LE(p + 12), VL4::LoadS16LE(p + 16)));
        }
        frame.boxes = boxes;
        lastBoxes_ = boxes;
        lastSectionLength_ = std::size_t(in.At() - section);
        std::memcpy(lastSection_, section, lastSectionLength_);
        std::copy(frame.boxEnd, frame.boxEnd + 3, lastEnds_);
    }

    void Points(Cursor& in, AnimationKeyFrame& frame) {
        int count = 3;
        if (version_ >= 14) {
            count = in.I8();
            if (count < 0) throw Damaged{"a key frame has a negative point count"};
        }
        in.Bound(count, kPointBytes);
        frame.points = store_->MakeArrayForOverwrite<AnimationPoint>(std::size_t(count));
        frame.pointCount = static_cast<std::int8_t>(count);
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = in.Fixed<kPointBytes>();
            ::new (frame.points + i)
                AnimationPoint{static_cast<std::int16_t>(VL4::LoadS32LE(p)),
                               static_cast<std::int16_t>(VL4::LoadS32LE(p + 4))};
        }
    }

    // The record's fields are taken a group of known size at a time.
    LayerRecord ReadLayerRecord(Cursor& in) {
        LayerRecord r;
        const bool shaped = version_ >= 15;
        const std::uint8_t* p = shaped ? in.Fixed<13>() : in.Fixed<12>();
        r.texture = VL4::LoadS32LE(p);
        r.shape = shaped ? int(static_cast<std::int8_t>(p[4])) : int(ShapeSprite);
        p += shaped ? 5 : 4;
        r.x = VL4::LoadS16LE(p);
        r.y = VL4::LoadS16LE(p + 2);
        r.w = VL4::LoadS16LE(p + 4);
        r.h = VL4::LoadS16LE(p + 6);
        const int paramCount = ShapeParamCount(r.shape);
        for (int i = 0; i < 4; ++i)
            r.params[i] = i < paramCount ? in.I16() : 0;
        p = in.Fixed<5>();
        r.anchorX = VL4::LoadS16LE(p);
        r.anchorY = VL4::LoadS16LE(p + 2);
        r.transformKind = p[4];
        if (r.transformKind == kTransformBlock) {
            p = in.Fixed<16>();
            const int blendIndex = VL4::LoadS16LE(p);
            r.colour = VL4::LoadU32BE(p + 2);
            r.scale[0] = VL4::LoadS16LE(p + 6);
            r.scale[1] = VL4::LoadS16LE(p + 8);
            for (int i = 0; i < 3; ++i)
                r.rotation[i] = VL4::LoadS16LE(p + 10 + 2 * i);
            // An index outside 0-4 keeps the mode of the record before.
            r.blendKept = blendIndex < 0 || blendIndex > 4;
            if (!r.blendKept) runningBlend_ = blendIndex + 1;
        } else {
            r.blendKept = false;
            r.colour = 0xFFFFFFFF;
            r.scale[0] = r.scale[1] = 0;
            r.rotation[0] = r.rotation[1] = r.rotation[2] = 0;
            runningBlend_ = VL4::BlendMode_Alpha;
        }
        r.blend = runningBlend_;
        if (version_ >= 16) {
            p = in.Fixed<2>();
            r.maskKind = p[0];
            r.keepSource = (p[1] & 1) != 0;
        } else {
            r.maskKind = in.U8();
            r.keepSource = false;
        }
        return r;
    }

    // The tables' entries by reference: a load takes thousands of them, and each copy would
    // be a count changed and changed back.
    const LayerTexture& TextureAt(std::int32_t index) const {
        return store_->TextureAt(index);
    }
    const std::shared_ptr<VL4::D3D9VertexShader>& BuiltinVS(int index) const {
        static const std::shared_ptr<VL4::D3D9VertexShader> none;
        return context_ ? context_->GetBuiltinVertexShader(index) : none;
    }
    // The System's own programs and targets exist once it has a graphics object.
    const std::shared_ptr<VL4::D3D9VertexShader>& SystemVS(int index) const {
        static const std::shared_ptr<VL4::D3D9VertexShader> none;
        return graphics_ ? system_->GetVertexShader(index) : none;
    }
    const std::shared_ptr<VL4::D3D9PixelShader>& SystemPS(int index) const {
        static const std::shared_ptr<VL4::D3D9PixelShader> none;
        return graphics_ ? system_->GetPixelShader(index) : none;
    }

    template <class Layer> LayerSource& Source(Layer& layer, const LayerRecord& r) {
        LayerSource& s = layer.MakeSource(*store_);
        s.x = r.x;
        s.y = r.y;
        s.width = r.w;
        s.height = r.h;
        s.anchorX = float(r.anchorX);
        s.anchorY = float(r.anchorY);
        s.texture = TextureAt(r.texture).texture;
        return s;
    }

    MaskSpriteLayerData* MaskLayer(const LayerRecord& r) {
        MaskSpriteLayerData* layer = MaskSpriteLayerData::Create(*store_);
        out_.layers.push_back(layer);
        layer->maskSprite.SetTextureInt(TextureAt(r.texture).texture, 0, 0, r.w, r.h, 0, 0);
        if (r.maskKind == 2 || r.maskKind == 3) {
            layer->maskSprite.SetVertexShader(SystemVS(r.maskKind == 2 ? 0 : 1));
            layer->maskSprite.SetPixelShader(SystemPS(r.maskKind));
        }
        const bool large = r.w > 256 || r.h > 256;
        if (graphics_) layer->workTarget = system_->GetWorkRenderTarget(large ? 1 : 0);
        if (layer->workTarget && layer->workTarget->texture) {
            auto shown = std::make_shared<VL4::D3D9Texture>();
            shown->texture = layer->workTarget->texture;
            layer->shown = LayerTexture(std::move(shown));
        }
        layer->drawable.SetTexture(layer->shown, float(r.x), float(r.y), float(r.w), float(r.h),
                                   0.0f, 0.0f, 0.0f, 0.0f);
        // Pixels of the work target to its clip space, half-pixel offset included.
        const float side = large ? 512.0f : 256.0f;
        float m[16], t[16];
        VL4::Matrix4::Scaling(2.0f / side, -2.0f / side, 1, m);
        VL4::Matrix4::Translation(-1 - 1 / side, 1 + 1 / side, 0.5f, t);
        VL4::Matrix4::Multiply(m, t, m);
        layer->maskSprite.SetMatrix(m);
        layer->maskBinders = binders_;
        layer->maskIndex = r.maskKind - 2;
        layer->drawable.SetPrograms(store_->spriteVertexShader, store_->spritePixelShader);
        Source(*layer, r);
        keep_ = true;
        Place(layer->drawable, r);
        return layer;
    }

    // A ring or cylinder layer: built by `build`, drawn with the band programs; its source
    // keeps the first `sizes` shape parameters.
    template <class Layer, class Build>
    IAnimationLayer* BandLayer(const LayerRecord& r, int sizes, Build build) {
        Layer* layer = Layer::Create(*store_);
        out_.layers.push_back(layer);
        build(layer->drawable);
        layer->drawable.SetVertexShader(BuiltinVS(5));
        layer->drawable.SetPixelShader(SystemPS(4));
        layer->blend = r.blend;
        if (keep_) {
            LayerSource& s = Source(*layer, r);
            float* p[3] = {&s.p0, &s.p1, &s.p2};
            for (int i = 0; i < sizes; ++i)
                *p[i] = float(r.params[i]);
        }
        Place(layer->drawable, r);
        return layer;
    }

    // The record's colour and placement, on a drawable whose cut is made.
    template <class Drawable> void Place(Drawable& drawable, const LayerRecord& r) {
        if constexpr (std::is_same_v<Drawable, LayerSprite>) {
            drawable.SetColor(colours_.For(r.colour));
            drawable.UseMatrix(matrices_->For(r));
        } else {
            drawable.SetColorARGB(r.colour);
            drawable.SetMatrix(matrices_->For(r));
        }
    }

    IAnimationLayer* ShapeLayer(const LayerRecord& r) {
        const LayerTexture& entry = TextureAt(r.texture);
        const std::shared_ptr<VL4::D3D9Texture>& texture = entry.texture;
        switch (r.shape) {
        case ShapeSprite:
        case ShapeCentred: {
            SpriteLayerData* layer = SpriteLayerData::Create(*store_);
            out_.layers.push_back(layer);
            if (r.shape == ShapeSprite)
                layer->drawable.SetTexture(entry, float(r.x), float(r.y), float(r.w), float(r.h),
                                           0.0f, 0.0f, 0.0f, 0.0f);
            else
                CutCentred(layer->drawable, entry, r);
            layer->drawable.SetPrograms(store_->spriteVertexShader,
                                        store_->spritePixelShader);
            layer->blend = r.blend;
            if (keep_) Source(*layer, r);
            Place(layer->drawable, r);
            return layer;
        }
        case ShapeRing:
            return BandLayer<RingLayerData>(r, 2, [&](VL4::Ring& ring) {
                ring.Create(texture, float(r.x), float(r.y), float(r.w), float(r.h),
                            float(r.params[0]), float(r.params[1]), r.params[2]);
            });
        case ShapeCylinder:
            return BandLayer<CylinderLayerData>(r, 3, [&](VL4::Cylinder& cylinder) {
                cylinder.Create(texture, float(r.x), float(r.y), float(r.w), float(r.h),
                                float(r.params[0]), float(r.params[1]), float(r.params[2]),
                                r.params[3]);
            });
        default:
            return nullptr;
        }
    }

    // A drawable layer record; null (the record read) for a shape that builds nothing.
    // A drawable layer record, at `place` in its key frame's layers.
    IAnimationLayer* DrawableLayer(Cursor& in, int place) {
        // Layers that keep a source record are built in full.
        const std::uint8_t* record = in.At();
        const std::size_t length = keep_ ? 0 : LayerRecordLength(in, version_);
        if (length) {
            if (SpriteLayerData* like = prototypes_.Find(place, record, length, runningBlend_)) {
                in.Span(std::uint32_t(length));
                SpriteLayerData* layer = SpriteLayerData::CreateLike(*store_, *like);
                out_.layers.push_back(layer);
                runningBlend_ = layer->blend;
                lastPrototype_ = layer;
                return layer;
            }
        }
        lastPrototype_ = nullptr;
        const int blendBefore = runningBlend_;
        const LayerRecord r = ReadLayerRecord(in);
        CheckTexture(r);
        if (r.keepSource) keep_ = true;
        if (r.maskKind >= 2 && r.maskKind <= 5) return MaskLayer(r);
        IAnimationLayer* layer = ShapeLayer(r);
        if (length && !r.keepSource && (r.shape == ShapeSprite || r.shape == ShapeCentred)) {
            lastPrototype_ = static_cast<SpriteLayerData*>(layer);
            prototypes_.Keep(place, record, length, r.blendKept ? blendBefore : -1,
                             lastPrototype_);
        }
        return layer;
    }

    ISystem* system_;
    const std::vector<MaskBinder>* binders_;
    VL4::IGraphics* graphics_ = nullptr;
    VL4::IGraphicsContext* context_ = nullptr;
    Stream& in_;
    int version_;
    const char* path_;
    std::string folder_;
    AnimationStaging2D& out_;
    VL4::Palette palette_;
    bool hasPalette_ = false;
    AnimationStore* store_ = nullptr;
    std::vector<std::int32_t> maskSourceIds_;
    Actor2DTakeData* lastTake_ = nullptr;
    // The effect layers of the take being read.
    IAnimationLayer* takeEffects_[kMaxCount];
    bool keep_ = false;
    int take_ = -1;
    std::int32_t takeId_ = -1;
    int keyFrame_ = -1;
    bool textureReported_ = false;
    // The texture files of this read already named as not loading.
    std::vector<std::string> unloadedTextures_;
    int runningBlend_ = VL4::BlendMode_Alpha;
    std::optional<LayerMatrices> matrices_;
    LayerColours colours_;
    BoxCache boxCache_;
    LayerPrototypes prototypes_;
    // The layer the last drawable record built, when another record could be built as a copy
    // of it; else null.
    SpriteLayerData* lastPrototype_ = nullptr;
    RepeatedKeyFrames repeats_;
    // The box section of the last key frame that made its boxes, and the array it made.
    std::uint8_t lastSection_[kMostBoxSectionBytes];
    std::size_t lastSectionLength_ = 0;
    std::int8_t lastEnds_[3] = {};
    CollisionBox* lastBoxes_ = nullptr;
};

} // namespace

bool AnimationFileReader::Read(const char* path, const char* palette, AnimationStaging2D& part) {
    if (!path) return false;
    VL4::PackageFileReader reader;
    if (!reader.Open(path)) {
        VL4::ReportFailure(path, VL4::OpenFailure("cannot be opened", errno));
        return false;
    }
    try {
        Stream in(reader);
        const int version = in.I8();
        if (version < kOldestVersion) {
            VL4::ReportFailure(path, "is animation data of version " + std::to_string(version) +
                                         "; the oldest version read is " +
                                         std::to_string(kOldestVersion));
            return false;
        }
        Loader loader(system_, maskBinders_, in, std::min(version, kNewestVersion), path, part);
        loader.Body(palette);
        return true;
    } catch (const Damaged& damaged) {
        std::string what = std::string("is damaged: ") + damaged.why;
        if (!damaged.where.empty()) what += " (" + damaged.where + ")";
        VL4::ReportFailure(path, what);
        return false;
    } catch (const std::bad_alloc&) {
        VL4::ReportFailure(path, "is too large to load: out of memory");
        return false;
    }
}

bool AnimationSet2D::ReadFile(const char* path, const char* palette,
                              AnimationStaging2D& part) const {
    return AnimationFileReader(system, &maskBinders).Read(path, palette, part);
}

} // namespace Tarn
