/*
 * Turns an effect file into a relocated image in memory and hands out runtime instances built over
 * it. Load checks the bytes and gathers the four name lists before it touches the object, then
 * swaps the image in and resolves the lists through the adapter. AcquireInstance takes an instance
 * from the pool or builds one, and ReleaseInstance puts it back. Instances are created with
 * pointers into the image, so the pool is emptied before the image is replaced or freed.
 */
#include "engine/effect/BMBinary.h"

#include "engine/effect/BMModelHandle.h"
#include "engine/effect/IBM.h"
#include "platform/files/ByteOrder.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageFileReader.h"
#include "platform/image/Image.h"
#include "port/bm3/BinaryLayout.h"
#include "port/os/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Tarn {

using port::bm3::Effect;
using port::bm3::Runtime;
namespace layout = port::bm3::layout;

namespace {

constexpr std::size_t kMaxNameLength = 259;

// The names of one table, every offset and character checked against the image.
bool ReadNames(const std::vector<std::uint8_t>& image, std::size_t countField,
               std::size_t tableField, std::vector<std::u16string>* names) {
    const std::uint8_t* bytes = image.data();
    std::uint64_t size = image.size();
    // The header fields are read unchecked, so the caller must first make sure of kHeaderSize
    // bytes. Sums of 32-bit offsets cannot wrap in 64 bits.
    std::uint64_t count = VL4::LoadU32LE(bytes + countField);
    std::uint64_t table = std::uint64_t(VL4::LoadU32LE(bytes + layout::kDataArea)) +
                          VL4::LoadU32LE(bytes + tableField);
    std::uint64_t strings = VL4::LoadU32LE(bytes + layout::kStringArea);
    if (count == 0) return true;
    // The first test must come first, since size - table would wrap for a table beyond the end.
    // With size 100 and table 90 there is room for two entries, so a count of 3 fails.
    if (table > size || count > (size - table) / 4) return false;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = strings + VL4::LoadU32LE(bytes + table + i * 4);
        std::u16string name;
        for (;;) {
            if (at + 2 > size || name.size() > kMaxNameLength) return false;
            char16_t c = char16_t(VL4::LoadU16LE(bytes + at));
            at += 2;
            if (c == 0) break;
            name.push_back(c);
        }
        names->push_back(std::move(name));
    }
    return true;
}

// Why no picture came for the particle texture `name` of `folder`, as CreateTexture looks for
// it: the first of its files that is there and is no picture it could load, else why none opens.
std::string TextureRefusal(const std::u16string& folder, const std::u16string& name) {
    std::string base, text;
    port::os::Utf16ToCp932(folder + name, &base, port::os::BadText::Mark);
    port::os::Utf16ToCp932(name, &text, port::os::BadText::Mark);
    const std::string what = "its particle texture \"" + text + "\"";
    std::string refused; // a file that is there but was refused, with the system's reason
    for (const char* extension : {".dds", ".png", ".bmp"}) {
        const std::string path = base + extension;
        VL4::PackageFileReader reader;
        if (!reader.Open(path)) {
            // errno is saved at once, before building strings can change it. An error other than a
            // missing file is kept, but a later extension that opens takes its place in the
            // answer.
            const int error = errno;
            if (refused.empty() && error != 0 && error != ENOENT)
                refused = path + ": " + std::strerror(error);
            continue;
        }
        std::uint8_t head[32] = {};
        const std::uint32_t n = std::min<std::uint32_t>(sizeof head, reader.GetSize());
        std::uint32_t width = 0, height = 0;
        const auto most = std::uint32_t(VL4::Image::kMaxSide);
        if (reader.Read(head, n) && VL4::Image::HeaderSize(head, n, &width, &height) &&
            (width > most || height > most))
            return what + " (" + path + ") is " + std::to_string(width) + " by " +
                   std::to_string(height) + " pixels, larger than a texture may be (" +
                   std::to_string(most) + " by " + std::to_string(most) + ")";
        return what + " (" + path + ") is not a picture that can be read";
    }
    if (!refused.empty()) return what + " cannot be opened (" + refused + ")";
    return what + " cannot be opened: there is no " + base + ".dds, .png or .bmp (" +
           std::strerror(ENOENT) + ")";
}

} // namespace

// Goes up two levels, taking either slash: "data/fx/bmsln/a.bmb" gives "data/fx/", while
// "bmsln/a.bmb" and "a.bmb" give an empty string.
std::string BMBinary::BaseFolder(const std::string& p) {
    std::size_t file = p.find_last_of("/\\");
    if (file == std::string::npos) return {};
    std::string folder = p.substr(0, file);
    std::size_t parent = folder.find_last_of("/\\");
    if (parent == std::string::npos) return {};
    return folder.substr(0, parent) + "/";
}

BMBinary::~BMBinary() {
    if (!image.empty()) {
        Effect* e = nullptr;
        while (freeInstances.try_pop(e))
            TearDown(e, false);
    }
    if (auto r = registry.lock()) r->Remove(name, this);
    children.clear();
    models.clear();
    textures.clear();
}

void BMBinary::TearDown(Effect* e, bool releaseDevice) {
    if (releaseDevice) e->ReleaseDeviceResources();
    Runtime::DestroyInstance(e);
}

bool BMBinary::Load(const std::shared_ptr<IBM>& a, const std::string& p) {
    if (!a) return false;
    VL4::PackageFileReader reader;
    if (!reader.Open(p)) return false;
    std::uint32_t size = reader.GetSize();
    std::vector<std::uint8_t> bytes(size);
    if (size != 0 && !reader.Read(bytes.data(), size)) return false;
    reader.Close();

    std::vector<std::u16string> lists[4];
    const std::size_t counts[4] = {layout::kTextureCount, layout::kModelTextureCount,
                                   layout::kModelCount, layout::kChildCount};
    const std::size_t tables[4] = {layout::kTextureTable, layout::kModelTextureTable,
                                   layout::kModelTable, layout::kChildTable};
    // ReadNames runs only on a complete header, and the first bad list ends the loop with the old
    // image, resources and pool still in place.
    bool ok = bytes.size() >= layout::kHeaderSize;
    for (int l = 0; ok && l < 4; ++l)
        ok = ReadNames(bytes, counts[l], tables[l], &lists[l]);
    if (!ok) {
        std::fprintf(stderr, "bm3: %s: not an effect binary (header or name table out of range)\n",
                     p.c_str());
        return false;
    }

    // Free the pooled instances of a previous image before it goes.
    Effect* old = nullptr;
    while (freeInstances.try_pop(old))
        TearDown(old, false);
    image = std::move(bytes);
    path = p;
    // The flag is set in the memory copy so that an image is relocated at most once; one that
    // arrives with it set is left as it is.
    if (!(image[layout::kFlags] & layout::kFlagRelocated)) {
        Runtime::RelocateBinary(image.data(), image.size());
        image[layout::kFlags] |= layout::kFlagRelocated;
    }

    std::u16string base;
    port::os::Cp932ToUtf16(BaseFolder(p), &base, port::os::BadText::Fail);
    textures.clear();
    models.clear();
    children.clear();
    std::vector<std::u16string> unloaded;
    // Particle textures come first and model textures after them in one list, and a null handle
    // still takes a slot, because GetTexture counts through both. With 3 names in the first list,
    // index 3 is the first model texture.
    for (const auto& n : lists[0]) {
        textures.push_back(a->CreateTexture(base + u"texture/", n));
        // The particles would draw plain squares, and the author would never learn why.
        if (textures.back() && !textures.back()->HasPicture() &&
            std::find(unloaded.begin(), unloaded.end(), n) == unloaded.end()) {
            unloaded.push_back(n);
            VL4::ReportFailure(p, TextureRefusal(base + u"texture/", n));
        }
    }
    for (const auto& n : lists[1])
        textures.push_back(a->CreateTexture(base + u"model/", n));
    for (const auto& n : lists[2])
        models.push_back(a->CreateModel(base + u"model/", n));
    for (const auto& n : lists[3])
        children.push_back(a->LoadBinaryByName(base + u"bmsln/", n));
    // Set last, so GetBM stays null until a first Load has succeeded, and BMEffect::Initialize
    // turns such a binary away.
    adapter = a;
    return true;
}

void BMBinary::SetName(const std::u16string& n) {
    // The old entry goes first, while `name` and `registry` still say where it is.
    if (auto r = registry.lock()) r->Remove(name, this);
    name = n;
    auto r = Runtime::Binaries();
    registry = r;
    if (r) r->Add(name, this);
}

// A pooled instance is restarted here, not when it is returned, so ReleaseInstance takes it as it
// is. Null comes back before a successful Load, or when the runtime creates none.
Effect* BMBinary::AcquireInstance() {
    Effect* e = nullptr;
    if (freeInstances.try_pop(e)) {
        e->Restart();
        return e;
    }
    if (image.size() < layout::kHeaderSize) return nullptr;
    return Runtime::CreateInstance(image.data() + layout::kDescription, image.data(), image.size(),
                                   this);
}

void BMBinary::ReleaseInstance(Effect* e) {
    if (e) freeInstances.push(e);
}

// Reaches only pooled instances; those lent to effects release their device resources through
// BMEffect::ReleaseDeviceResources.
void BMBinary::DestroyInstances() {
    Effect* e = nullptr;
    while (freeInstances.try_pop(e))
        TearDown(e, true);
}

port::bm3::texture::HandleBase* BMBinary::GetTexture(std::uint32_t index) {
    return index < textures.size() ? textures[index].get() : nullptr;
}

} // namespace Tarn
