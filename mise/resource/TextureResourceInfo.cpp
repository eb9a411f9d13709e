/*
 * Finds, loads and replaces the texture behind a stored file path, and converts its pixels to text
 * and back. LoadResource and ReportUnloaded walk the same list from FileCandidates, so a failure
 * report speaks of the files that a load would have tried. RestoreBase64 builds its texture
 * through CreateTexture, which empties the stored path because the picture no longer comes from a
 * file. `width`, `height` and `format` are taken from the texture after it is made, not from what
 * was asked for.
 */
#include "mise/resource/TextureResourceInfo.h"

#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"
#include "mise/resource/Base64.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageFileReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Mise {

using namespace port::d3d9;

namespace {
// Leading blanks and a sign are taken, a non-number is 0; values beyond int are held at its
// ends rather than wrapping.
int ReadNumber(const char* text) {
    // Parsing stops at the first character that is no digit, so "640,480" gives 640 without
    // cutting the text. 3000000000 becomes 2147483647.
    const long long v = std::strtoll(text, nullptr, 10);
    return int(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}
} // namespace

Binder<TextureResourceInfo>& TextureResourceInfo::StaticBinder() {
    static Binder<TextureResourceInfo> binder(
        std::string(Names::TextureResourceInfo.name), Names::TextureResourceInfo.Alias(),
        [](TMemBinder<TextureResourceInfo>& t) { RegisterInfoValues(t); });
    return binder;
}

bool TextureResourceInfo::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<TextureResourceInfo, BaseSerializable>(this, type, out);
}

// Meant for use after a failed load, as it does not try to load anything itself. The first
// candidate that opens is reported as unreadable; if none opens, the report names the first
// candidate.
void TextureResourceInfo::ReportUnloaded(const char* baseDir, const std::string& what) const {
    const std::vector<std::string> candidates = FileCandidates(baseDir);
    if (candidates.empty()) {
        ReportOutsideGameFolder(stFilePath, what);
        return;
    }
    for (const std::string& path : candidates) {
        VL4::PackageFileReader probe;
        if (probe.Open(path)) {
            VL4::ReportFailure(path, what + " is not a picture that can be read");
            return;
        }
    }
    VL4::ReportFailure(candidates.front(),
                       what + " cannot be opened (nor with .dds, .png or .bmp for its extension)");
}

std::vector<std::string> TextureResourceInfo::FileCandidates(const char* baseDir) const {
    const std::optional<StoredName> stored = StoredNameInGameFolder(baseDir, stFilePath);
    if (!stored) return {};
    const auto& [base, named] = *stored;
    std::string stem = named;
    const std::size_t slash = stem.rfind('/');
    const std::size_t dot = stem.rfind('.');
    // The dot must come after the last slash, or it belongs to a folder: "v1.2/pic" stays whole.
    // "img/a.tga" gives "img/a.tga", "img/a.dds", "img/a.png", "img/a.bmp" and "img/a", while
    // "a.tga" without a slash gives "a.tga.dds" and so on.
    if (slash != std::string::npos && dot != std::string::npos && dot > slash) stem.resize(dot);

    std::vector<std::string> candidates;
    for (const std::string& name : {named, stem + ".dds", stem + ".png", stem + ".bmp", stem}) {
        // A name that maps to nothing inside the game folder comes back empty and is left out.
        std::string inside = GameFolderPath(base, name);
        if (!inside.empty()) candidates.push_back(std::move(inside));
    }
    return candidates;
}

bool TextureResourceInfo::LoadResource(const char* baseDir, bool reload) {
    // A reload lets go of the old texture before trying the files, so if none loads the descriptor
    // ends up without one. Without reload, a texture already held counts as success and no file is
    // touched.
    if (reload)
        ReleaseResource();
    else if (texture)
        return true;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return false;
    for (const std::string& path : FileCandidates(baseDir)) {
        TexturePtr loaded = graphics->LoadTexture(path.c_str());
        if (!loaded) continue;
        texture = loaded;
        width = loaded.width;
        height = loaded.height;
        format = loaded.format;
        break;
    }
    return bool(texture);
}

bool TextureResourceInfo::ReleaseResource() {
    if (!texture) return false;
    // The size and format fields are not reset and go on describing the last texture.
    texture = TexturePtr();
    return true;
}

bool TextureResourceInfo::CreateTexture(int w, int h, int f) {
    ReleaseResource();
    IGraphics* graphics = *GetGraphicsInstancePtr();
    // Direct3D 9 restores managed textures itself after a device reset, so unlike a render target
    // this one needs no device handlers.
    if (graphics) texture = graphics->CreateTexture(w, h, D3DFORMAT(f), D3DPOOL_MANAGED, 0, 1);
    width = texture.width;
    height = texture.height;
    format = texture.format;
    stFilePath.clear();
    return true;
}

std::string TextureResourceInfo::DumpBase64() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!texture || !graphics) return {};
    int pitch = 0;
    std::shared_ptr<void> bits = graphics->LockTexture(texture, 0, nullptr, 0, &pitch);
    if (!bits || pitch <= 0 || texture.height <= 0) return {};
    // Rows are taken at their locked length: a pitch of 512 and a height of 10 give 5120 bytes,
    // even if the pixels fill only 400 of each row.
    const std::size_t size = std::size_t(pitch) * std::size_t(texture.height);
    return std::to_string(texture.width) + "," + std::to_string(texture.height) + "," +
           std::to_string(format) + "," +
           EncodeBase64(static_cast<const std::uint8_t*>(bits.get()), size);
}

bool TextureResourceInfo::RestoreBase64(const char* text) {
    if (!text) return false;
    const char* comma[3] = {};
    const char* at = text;
    // The three commas are located before anything is changed, so a malformed text leaves the
    // current texture and path alone. In "64,32,21,AAAA" they end the width, height and format,
    // and the pixel data starts after the third.
    for (auto& c : comma) {
        c = std::strchr(at, ',');
        if (!c) return false;
        at = c + 1;
    }
    const int w = ReadNumber(text);
    const int h = ReadNumber(comma[0] + 1);
    const int f = ReadNumber(comma[1] + 1);
    const std::vector<std::uint8_t> bytes = DecodeBase64(comma[2] + 1);
    CreateTexture(w, h, f);
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!texture || !graphics) return true;
    int pitch = 0;
    std::shared_ptr<void> bits = graphics->LockTexture(texture, 0, nullptr, 0, &pitch);
    if (bits && pitch > 0 && texture.height > 0) {
        const std::size_t room = std::size_t(pitch) * std::size_t(texture.height);
        // The smaller size wins: with room for 5120 bytes, 6000 decoded ones are cut off, while
        // 3000 fill just the beginning.
        std::memcpy(bits.get(), bytes.data(), std::min(room, bytes.size()));
    }
    return true;
}

} // namespace Mise
