// AnimationSet2D::Create: one motion of single-sprite key frames, from cells of one texture or
// from the images of a folder.
#include "engine/anim/Animation2DProperty.h"
#include "engine/anim/AnimationSet2D.h"
#include "engine/anim/SpriteLayerData.h"
#include "engine/system/ISystem.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FileFinder.h"
#include "platform/files/PackageSet.h"
#include "platform/gfx/IGraphics.h"
#include "platform/image/Palette.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

namespace Tarn {

namespace {

constexpr std::size_t kMaxKeyFrames = 127; // the take keeps its count in a signed byte

// The numbers of a script array; nothing when an element is not a number.
std::optional<std::vector<std::int32_t>> Numbers(const Sqrat::Object& array) {
    // Every way out of this function must leave the VM stack as it found it. The array stays
    // pushed during the walk, with one key or value above it at a time.
    HSQUIRRELVM vm = array.GetVM();
    std::vector<std::int32_t> out;
    const SQInteger size = array.GetSize();
    out.reserve(std::size_t(size));
    sq_pushobject(vm, array.GetObject());
    for (SQInteger i = 0; i < size; ++i) {
        sq_pushinteger(vm, i);
        // sq_get replaces the key by the value when it succeeds and removes the key when it fails.
        // That is why one pop, of the array, is enough here, while the wrong-type exit below pops
        // two. The error is reset so that it does not linger in the VM after a plain refusal.
        if (SQ_FAILED(sq_get(vm, -2))) {
            sq_reseterror(vm);
            sq_pop(vm, 1);
            return std::nullopt;
        }
        const SQObjectType type = sq_gettype(vm, -1);
        SQInteger value = 0;
        if (type != OT_INTEGER && type != OT_FLOAT) {
            sq_pop(vm, 2);
            return std::nullopt;
        }
        // Floats are accepted and lose their fraction: 2.7 counts as 2.
        sq_getinteger(vm, -1, &value);
        out.push_back(std::int32_t(value));
        sq_pop(vm, 1);
    }
    sq_pop(vm, 1);
    return out;
}

// Callers check for OT_INTEGER first; for a value that cannot be read as an integer the result
// would be 0.
std::int32_t IntegerOf(const Sqrat::Object& o) {
    SQInteger value = 0;
    sq_pushobject(o.GetVM(), o.GetObject());
    sq_getinteger(o.GetVM(), -1, &value);
    sq_pop(o.GetVM(), 1);
    return std::int32_t(value);
}

// Cell indices from `index`: its numbers, 0 to n - 1 for a count n, or 0 to all - 1 for null.
// Nothing for any other value, or, when countWithinAll, for a count above `all`.
std::optional<std::vector<std::int32_t>> Indices(const Sqrat::Object& index, std::int32_t all,
                                                 bool countWithinAll) {
    std::vector<std::int32_t> out;
    std::int32_t count = all;
    switch (index.GetType()) {
    case OT_ARRAY:
        return Numbers(index);
    case OT_INTEGER:
        // Only an integer is a count. A float here falls to the default case and is refused,
        // though floats inside an array are accepted.
        count = IntegerOf(index);
        if (countWithinAll && count > all) return std::nullopt;
        break;
    case OT_NULL:
        break;
    default:
        return std::nullopt;
    }
    // Stops one past the limit: a count of 1000000 yields 128 indices, enough for Build to see
    // more than 127 and refuse, without filling a huge list first. A count of zero or less gives
    // an empty list, which is not a failure.
    for (std::int32_t i = 0; i < count && out.size() <= kMaxKeyFrames; ++i)
        out.push_back(i);
    return out;
}

// One duration a cell: the array's first `cells` numbers, or one number for all.
std::optional<std::vector<std::int32_t>> Durations(const Sqrat::Object& frame, std::size_t cells) {
    // One number is repeated for each cell. An array may be longer than needed, its surplus being
    // ignored, but not shorter: for 4 cells, 6 durations pass and 3 are refused. Numbers needs a
    // real array, which Create ensures by checking the type of frame beforehand.
    if (frame.GetType() == OT_INTEGER) return std::vector<std::int32_t>(cells, IntegerOf(frame));
    auto durations = Numbers(frame);
    if (!durations || durations->size() < cells) return std::nullopt;
    return durations;
}

// While a package set is current it alone decides, and the disk is not asked. On disk the
// error_code overload is used, so a path that does not exist gives false instead of an exception.
bool IsFolder(const std::string& path) {
    if (const VL4::PackageSet* set = VL4::PackageSet::GetCurrent()) return set->HasDirectory(path);
    std::error_code error;
    return std::filesystem::is_directory(VL4::ToDiskPath(path).Bytes(), error);
}

// One loaded folder image with its size. Folder moves the texture into the store before cutting
// layers, after which only the sizes here are still used.
struct Picture {
    std::shared_ptr<VL4::D3D9Texture> texture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Builds one motion into a staging part. Cells or Folder loads the textures, then calls Store,
// then Build, and that order matters: Build and Source work through store_, which is null until
// Store has run. The property is held by reference and has to outlive the builder.
class Builder {
public:
    // The members are initialised in the order they are declared, so context_ can rely on
    // graphics_. A null system leaves both null, and Cells and Folder then refuse.
    Builder(ISystem* system, const Animation2DProperty& property)
        : system_(system), p_(property),
          graphics_(system ? system->GetGraphics() : nullptr),
          context_(graphics_ ? system->GetGraphicsContext() : nullptr) {
        // A palette that fails to load does not stop the build: hasPalette_ stays false and the
        // textures are loaded without one.
        if (!p_.paletteName.empty() &&
            palette_.Load(p_.paletteName.c_str(), VL4::PackageSet::GetCurrent()))
            hasPalette_ = true;
    }

    bool Cells(AnimationStaging2D& part) {
        // The width must be positive before it is used as a divisor below.
        if (p_.width <= 0 || p_.height <= 0 || !graphics_) return false;
        std::uint32_t imageWidth = 0, imageHeight = 0;
        auto texture = graphics_->LoadTexture(p_.textureName.c_str(), Palette(), nullptr, nullptr,
                                              &imageWidth, &imageHeight);
        if (!texture) return false;
        // With a null index the strip gives as many cells as whole widths fit: an image 256 wide
        // with cells of 64 gives 0 to 3. An explicit count is not held to that number here.
        auto indices = Indices(p_.index, std::int32_t(imageWidth) / p_.width, false);
        if (!indices) return false;
        AnimationStore& store = Store(part);
        store.textures.emplace_back(std::move(texture));
        // A reference into the store's vector. It stays valid through Build because no further
        // texture is added to this store.
        const LayerTexture& picture = store.textures[0];
        return Build(part, *indices, [&](SpriteLayerData& layer, std::int32_t cell) {
            // Cells lie side by side from left: with left 16 and width 32, cell 3 starts at 16 +
            // 96 = 112. The product is formed in 64 bits so that a large index cannot overflow it.
            const std::int64_t x = std::int64_t(p_.left) + std::int64_t(p_.width) * cell;
            layer.drawable.SetTexture(picture, float(int(x)), float(p_.top), float(p_.width),
                                      float(p_.height), 0.0f, 0.0f, -p_.offsetX, -p_.offsetY);
            Dress(layer, store);
            if (p_.enableSrc) Source(layer, std::int32_t(x));
        });
    }

    bool Folder(AnimationStaging2D& part) {
        if (!graphics_) return false;
        std::vector<std::string> files;
        VL4::FileFinder finder;
        const char* pattern =
            p_.regex.GetType() == OT_STRING ? RegexText() : nullptr;
        for (bool found = finder.FindFirst(p_.textureName.c_str(), pattern,
                                           VL4::PackageSet::GetCurrent());
             found; found = finder.FindNext())
            files.push_back(finder.GetCurrent());
        std::vector<Picture> pictures;
        for (const std::string& file : files) {
            Picture picture;
            picture.texture = graphics_->LoadTexture(file.c_str(), Palette(), &picture.width,
                                                     &picture.height, nullptr, nullptr);
            // Files that do not load as textures are dropped, so indices count the loaded
            // pictures, not the files: if the second of three files fails, index 1 means the
            // third.
            if (picture.texture) pictures.push_back(std::move(picture));
        }
        if (pictures.empty()) return false;
        // Here a count must not exceed the pictures: 5 for 3 images is refused. An array may still
        // name pictures that do not exist, and those key frames stay blank.
        auto indices = Indices(p_.index, std::int32_t(pictures.size()), true);
        if (!indices) return false;
        // Filled whole before the first layer borrows from it.
        AnimationStore& store = Store(part);
        store.textures.reserve(pictures.size());
        for (Picture& picture : pictures)
            store.textures.emplace_back(std::move(picture.texture));
        return Build(part, *indices, [&](SpriteLayerData& layer, std::int32_t k) {
            // Past the folder's images (or before them) the key frame shows nothing.
            if (k < 0 || std::size_t(k) >= pictures.size()) return;
            const Picture& picture = pictures[std::size_t(k)];
            // The size counts only when both parts are set. If either is 0, the sprite takes the
            // whole size of its own picture, so a folder can mix image sizes.
            const bool sized = p_.width != 0 && p_.height != 0;
            layer.drawable.SetTexture(store.textures[std::size_t(k)], float(p_.left),
                                      float(p_.top),
                                      float(sized ? p_.width : int(picture.width)),
                                      float(sized ? p_.height : int(picture.height)), 0.0f,
                                      0.0f, -p_.offsetX, -p_.offsetY);
            Dress(layer, store);
            if (p_.enableSrc) Source(layer, p_.left);
        });
    }

private:
    const VL4::Palette* Palette() const { return hasPalette_ ? &palette_ : nullptr; }

    const char* RegexText() {
        const SQChar* text = nullptr;
        sq_pushobject(p_.regex.GetVM(), p_.regex.GetObject());
        sq_getstring(p_.regex.GetVM(), -1, &text);
        // Copied into a member because the script's text is only borrowed. The returned pointer
        // lasts as long as the builder, or until this is called again.
        regexText_ = text ? text : "";
        sq_pop(p_.regex.GetVM(), 1);
        return regexText_.c_str();
    }

    // The part's table of what its sprites borrow, with their programs.
    AnimationStore& Store(AnimationStaging2D& part) {
        // The part owns the store and store_ only points at it, so the builder must not be used
        // for building once the part is gone.
        part.store = std::make_unique<AnimationStore>();
        store_ = part.store.get();
        if (context_) store_->spriteVertexShader = context_->GetBuiltinVertexShader(1);
        if (graphics_) store_->spritePixelShader = system_->GetPixelShader(0);
        return *store_;
    }

    void Dress(SpriteLayerData& layer, const AnimationStore& store) {
        layer.drawable.SetPrograms(store.spriteVertexShader, store.spritePixelShader);
        layer.blend = p_.blend;
    }

    // The anchors are the offsets as given, while the drawable receives them negated.
    void Source(SpriteLayerData& layer, std::int32_t x) {
        LayerSource& s = layer.MakeSource(*store_);
        s.x = x;
        s.y = p_.top;
        s.width = p_.width;
        s.height = p_.height;
        s.anchorX = p_.offsetX;
        s.anchorY = p_.offsetY;
    }

    // One take of one key frame a cell, each with one sprite layer that `cut` fills.
    template <class Cut>
    bool Build(AnimationStaging2D& part, const std::vector<std::int32_t>& cells, Cut cut) {
        // Checked before anything is allocated in the store. Beyond 127 the signed count would
        // turn negative (128 becomes -128), and the controller treats such a take as having no key
        // frames.
        if (cells.size() > kMaxKeyFrames) {
            // The script only sees false: say why where its author looks.
            std::fprintf(stderr,
                         "AnimationSet2D.Create: motion %d has more than %d cells (a motion "
                         "holds at most %d key frames)\n",
                         int(p_.id), int(kMaxKeyFrames), int(kMaxKeyFrames));
            return false;
        }
        auto durations = Durations(p_.frame, cells.size());
        if (!durations) return false;
        AnimationStore& store = *store_;
        Actor2DTakeData& take = *store.MakeForgotten<Actor2DTakeData>();
        // The part's lists hold plain pointers: takes and layers are made through the store, which
        // has to stay alive as long as they are used.
        part.takes.push_back(&take);
        take.loop = p_.isLoop ? 1 : 0;
        take.keyFrames = store.MakeArray<AnimationKeyFrame>(cells.size());
        take.keyFrameCount = static_cast<std::int8_t>(cells.size());
        std::int32_t running = 0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            AnimationKeyFrame& frame = take.keyFrames[i];
            // Time is kept in hundredths of a frame, and each end is a running total: durations 3
            // and 5 give the ends 300 and 800. A key frame runs from the previous end up to, but
            // not including, its own.
            running += (*durations)[i] * 100;
            frame.end = running;
            SpriteLayerData* layer = SpriteLayerData::Create(store);
            part.layers.push_back(layer);
            frame.layers = store.MakeArray<IAnimationLayer*>(1);
            frame.layers[0] = layer;
            frame.layerCount = 1;
            cut(*layer, cells[i]);
        }
        // The length equals the last key frame's end, so a looping take wraps exactly where its
        // last key frame finishes.
        take.length = running;
        part.motions.push_back({p_.id, &take});
        return true;
    }

    ISystem* system_;
    const Animation2DProperty& p_;
    VL4::IGraphics* graphics_;
    VL4::IGraphicsContext* context_;
    VL4::Palette palette_;
    bool hasPalette_ = false;
    std::string regexText_;
    AnimationStore* store_ = nullptr; // the part's, once made
};

} // namespace

// Everything is built in a separate part and handed to Commit only when complete, so a failed
// build never reaches that step. Running out of memory is reported as false too, like a bad
// property.
bool AnimationSet2D::Create(const Animation2DProperty& property) {
    if (property.frame.GetType() != OT_INTEGER && property.frame.GetType() != OT_ARRAY)
        return false;
    try {
        AnimationStaging2D part;
        Builder builder(system, property);
        const bool built = IsFolder(property.textureName) ? builder.Folder(part)
                                                          : builder.Cells(part);
        if (!built) return false;
        Commit(part);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace Tarn
