/*
 * Stores, loads, copies and searches a font made of an image and a glyph table. The stream holds
 * the image's record, the font's record, a glyph count, a record size and then the glyphs, and
 * loading has to read them in that same order. Glyph numbers are packed byte by byte, so their
 * stored form does not depend on the machine's byte order. Lookup walks the table from the front.
 */
#include "mise/resource/BitmapFontResource.h"

#include "mise/binder/RecordIO.h"
#include "mise/model/ClassNames.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Mise {

namespace {

// Writes the lowest byte first. The shifts work on the unsigned form, so negative numbers keep
// their two's complement bits: -2 becomes FE FF FF FF.
void PutI32(std::uint8_t* at, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetI32(const std::uint8_t* at) {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= std::uint32_t{at[i]} << (8 * i);
    return static_cast<std::int32_t>(u);
}

} // namespace

// The image values are registered again for this type, so the font's own record carries them
// beside its two default sizes.
void BitmapFontResource::RegisterValues(TMemBinder<BitmapFontResource>& t) {
    RegisterImageValues<BitmapFontResource>(t);
    t.AddValue<TypeCode::Long>("default_font_width", &BitmapFontResource::default_font_width);
    t.AddValue<TypeCode::Long>("default_font_height", &BitmapFontResource::default_font_height);
}

BitmapFontResource::BitmapFontResource() = default;
BitmapFontResource::~BitmapFontResource() = default;

Binder<BitmapFontResource>& BitmapFontResource::StaticBinder() {
    static Binder<BitmapFontResource> binder(std::string(Names::BitmapFontResource.name),
                                             Names::BitmapFontResource.Alias(),
                                             &RegisterValues);
    return binder;
}

bool BitmapFontResource::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<BitmapFontResource, ImageResource>(this, type, out);
}

bool BitmapFontResource::Save(IFileIO* io) {
    // The font's copy of the image values says the same as the image's record.
    if (!ImageResource::Save(io) || !SaveRecordOf(StaticBinder(), io)) return false;
    // The record size goes into the stream so that Load can find the next glyph even when the
    // stored records are not 28 bytes long.
    if (!WriteU32(io, static_cast<std::uint32_t>(glyphs.size())) || !WriteU32(io, kGlyphRecordSize))
        return false;
    for (const Glyph& g : glyphs) {
        std::uint8_t record[kGlyphRecordSize];
        PutI32(record, g.x);
        PutI32(record + 4, g.y);
        PutI32(record + 8, g.width);
        PutI32(record + 12, g.height);
        std::memcpy(record + 16, g.character, sizeof g.character);
        if (!WriteExact(io, record, kGlyphRecordSize)) return false;
    }
    return true;
}

bool BitmapFontResource::Load(IFileIO* io, int version) {
    // This call also refuses a null stream and a version other than RecordVersion, so neither is
    // tested again below.
    if (!ImageResource::Load(io, version)) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    std::uint32_t count = 0, size = 0;
    if (!ReadU32(io, count) || !ReadU32(io, size)) return false;
    // The old glyphs go only after both numbers have been read; a failure before this point leaves
    // the table as it was.
    glyphs.clear();
    // Records of no bytes carry no character, so nothing could ever match them.
    if (size == 0 || static_cast<std::int32_t>(count) <= 0) return true;
    // With a stored size of 32, 28 bytes are kept and 4 skipped per glyph. With 20, the four
    // numbers and the first 4 character bytes are read, and the other 8 stay zero.
    const std::uint32_t kept = std::min(size, kGlyphRecordSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Cleared on each pass, so a short record cannot pick up bytes of the glyph before it.
        std::uint8_t record[kGlyphRecordSize] = {};
        if (!ReadExact(io, record, kept)) return false;
        Glyph g;
        g.x = GetI32(record);
        g.y = GetI32(record + 4);
        g.width = GetI32(record + 8);
        g.height = GetI32(record + 12);
        std::memcpy(g.character, record + 16, sizeof g.character);
        glyphs.push_back(g);
        // The glyph is already in the table here, so a stream that ends within the surplus bytes
        // still keeps it.
        if (size > kGlyphRecordSize && !SkipBytes(io, size - kGlyphRecordSize)) return false;
    }
    return true;
}

ResourcePtr BitmapFontResource::Clone() {
    auto* copy = new (std::nothrow) BitmapFontResource();
    if (!copy) return nullptr;
    CopyImageValues(*copy);
    copy->default_font_width = default_font_width;
    copy->default_font_height = default_font_height;
    copy->glyphs = glyphs;
    return copy->Self();
}

// Compares up to and including the terminating zero, so "A" does not match a glyph stored as "AB".
// When 12 bytes agree without a zero, that is a match too. The result points into glyphs and is
// valid only until that vector is changed or destroyed.
const BitmapFontResource::Glyph* BitmapFontResource::FindGlyph(std::string_view character) const {
    for (const Glyph& g : glyphs) {
        bool match = true;
        for (std::size_t i = 0; i < sizeof g.character; ++i) {
            const char want = i < character.size() ? character[i] : '\0';
            if (g.character[i] != want) {
                match = false;
                break;
            }
            if (want == '\0') break;
        }
        if (match) return &g;
    }
    return nullptr;
}

} // namespace Mise
