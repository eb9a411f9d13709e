/*
 * Lays out and draws text as one sprite per character, with glyphs packed into shared atlas
 * textures. TextBuild places the characters and asks ObtainGlyph for each glyph, which comes from
 * the cache, a bitmap font or the rasteriser. Update builds the text, uploads changed atlases and
 * recomputes colours and vertices when something they depend on has changed; Draw batches the
 * result by texture. Atlases live by use counts held by placed characters and cache entries, and
 * TrimCache frees them. The lock guards text, cache and placed characters, and is taken again by
 * methods that already hold it.
 */
#include "mise/layout/StringLayout.h"

#include "mise/binder/RecordIO.h"
#include "mise/graphics/IGraphics.h"
#include "mise/layout/LayoutAlpha.h"
#include "mise/model/ClassNames.h"
#include "mise/model/DocumentReport.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/resource/BitmapFontResource.h"
#include "mise/script/ScriptUtility.h"
#include "port/os/Clock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace Mise {
namespace {

using namespace port::d3d9;

void RegisterStringValues(TMemBinder<StringLayout>& t) {
    t.AddValue("stText", &StringLayout::stText);
    t.AddValue("stBackQueue", &StringLayout::stBackQueue);
    t.AddValue("stFontFaceName", &StringLayout::stFontFaceName);
    t.AddValue("fontHeight", &StringLayout::fontHeight);
    t.AddValue("fontWeight", &StringLayout::fontWeight);
    t.AddValue("colorR", &StringLayout::colorR);
    t.AddValue("colorG", &StringLayout::colorG);
    t.AddValue("colorB", &StringLayout::colorB);
    t.AddValue("colorR2", &StringLayout::colorR2);
    t.AddValue("colorG2", &StringLayout::colorG2);
    t.AddValue("colorB2", &StringLayout::colorB2);
    t.AddValue("baseR", &StringLayout::baseR);
    t.AddValue("baseG", &StringLayout::baseG);
    t.AddValue("baseB", &StringLayout::baseB);
    t.AddValue("charactorSpace", &StringLayout::charactorSpace);
    t.AddValue("lineSpace", &StringLayout::lineSpace);
    t.AddValue("alignment", &StringLayout::alignment);
    t.AddValue("v_alignment", &StringLayout::v_alignment);
    t.AddValue("wordBreakWidth", &StringLayout::wordBreakWidth);
    t.AddValue("edgeR", &StringLayout::edgeR);
    t.AddValue("edgeG", &StringLayout::edgeG);
    t.AddValue("edgeB", &StringLayout::edgeB);
    t.AddValue("ruby_weight", &StringLayout::ruby_weight);
    t.AddValue("ruby_size", &StringLayout::ruby_size);
    t.AddValue("ruby_offset", &StringLayout::ruby_offset);
    t.AddValue("blend", &StringLayout::blend);
    t.AddValue("plotCharPerFrame", &StringLayout::plotCharPerFrame);
    t.AddValue("plotSliceTime", &StringLayout::plotSliceTime);
    t.AddValue("scaleX", &StringLayout::scaleX);
    t.AddValue("scaleY", &StringLayout::scaleY);
    t.AddValue("alpha", &StringLayout::alpha);
    t.AddValue("shadowOffsetX", &StringLayout::shadowOffsetX);
    t.AddValue("shadowOffsetY", &StringLayout::shadowOffsetY);
    t.AddValue("addEdge", &StringLayout::addEdge);
    t.AddValue("priorDefaultFont", &StringLayout::priorDefaultFont);
    t.AddValue("sharpEdge", &StringLayout::sharpEdge);
    t.AddValue("vertical", &StringLayout::vertical);
    t.AddValue("ruby_edge", &StringLayout::ruby_edge);
    t.AddValue("useShadow", &StringLayout::useShadow);
    // The count heads a list that lies outside the table: Save writes the bitmap-font IDs after
    // the record, and Load reads as many as this says.
    t.AddValue<TypeCode::Long>("font_count", &StringLayout::font_count);
}

template <class V> void AppendField(std::string& key, const V& value) {
    // The raw bytes in this machine's order serve as the key, which suits a cache that lives in
    // memory.
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The look's part of a glyph-cache key, field by field: the block's padding holds nothing to
// compare.
std::string LookBytes(const StringLayoutProperty& f) {
    // Each part has a fixed width, so the fields need no separators. A new field that changes how
    // a glyph looks has to be added here, or two different looks would share glyphs.
    std::string key;
    key.reserve(sizeof f);
    key.append(f.faceName.data(), f.faceName.size());
    for (const std::int32_t v : {f.fontHeight, f.fontWeight, f.colorR, f.colorG, f.colorB,
                                 f.colorR2, f.colorG2, f.colorB2, f.baseR, f.baseG, f.baseB,
                                 f.charactorSpace, f.lineSpace, f.alignment, f.v_alignment,
                                 f.wordBreakWidth, f.plotCharPerFrame, f.plotSliceTime, f.edgeR,
                                 f.edgeG, f.edgeB, f.blend})
        AppendField(key, v);
    for (const float v : {f.edgeLevel, f.scaleX, f.scaleY, f.shadowOffsetX, f.shadowOffsetY,
                          f.alpha})
        AppendField(key, v);
    for (const bool v : {f.addEdge, f.priorDefaultFont, f.useShadow, f.sharpEdge, f.vertical})
        AppendField(key, v);
    return key;
}

// The character's part: its first five bytes, first byte highest.
std::uint64_t CharacterKey(std::string_view character) {
    // The loop fills eight bytes, with zeros after the character's own. The two bytes 0x82 0xA0
    // give 0x82A0000000000000. Characters that agree in their first five bytes get the same key.
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = key << 8 | (i < std::min<std::size_t>(character.size(), 5)
                              ? static_cast<unsigned char>(character[i])
                              : 0u);
    return key;
}

// Heavier or taller looks get the larger atlas.
int ContainerSizeFor(const StringLayoutProperty& f) {
    // Weight 400 with height 24 sums to 424 and gets 512; weight 100 with height 20 sums to 120
    // and gets 256. The sum is taken in 64 bits so that extreme stored values cannot overflow.
    return std::int64_t{f.fontWeight} + f.fontHeight >= 128 ? 512 : 256;
}

std::uint32_t Argb(std::uint32_t a, std::int32_t r, std::int32_t g, std::int32_t b) {
    // Each colour is cut to its low byte, so -1 becomes 255 and 256 becomes 0. An opacity of 255
    // with the colour 1, 2, 3 gives 0xFF010203.
    return a << 24 | (std::uint32_t(r) & 0xFF) << 16 | (std::uint32_t(g) & 0xFF) << 8 |
           (std::uint32_t(b) & 0xFF);
}

// The face a look names, as the console shows it.
std::string FaceNameOf(const StringLayoutProperty& look) {
    const auto& name = look.faceName;
    // The length is bounded because a name that fills the array has no terminator.
    return ConsoleText(std::string_view(name.data(), strnlen(name.data(), name.size())));
}

std::string InitialFace() {
    std::string face = GetDefaultFontName();
    return face.empty() ? std::string(kDefaultFontFace) : face;
}

} // namespace

StringLayout::StringLayout() : StringLayout(&port::os::MonotonicMilliseconds) {}

// The functions handed to TextBuild capture this object before its own members exist, so they must
// not be called during base construction. The clock is copied into the base first and moved into
// m_clock after, an order the language fixes.
StringLayout::StringLayout(Clock clock)
    : TextBuild(
          [this](std::string_view ch, const StringLayoutProperty& current, bool useCache,
                 bool useBitmapFonts) { return ObtainGlyph(ch, current, useCache, useBitmapFonts); },
          clock, [this](CharactorSprite& c) { ReleaseCharacter(c); }),
      m_clock(std::move(clock)) {
    stFontFaceName = InitialFace();
    // A relayout places the characters anew: the list of cache entries on show starts over, the
    // records are this layout's own again, and glyphs that have gone unused are let go first.
    OnRelayout([this] {
        m_shownEntries.clear();
        m_sharedRecords = false;
        TrimCache();
    });
    // Asked whether the present placement can stand in for a relayout; a false answer means it
    // cannot.
    OnKeepLayout([this] { return KeepGlyphs(); });
    // There may be no graphics yet; CreateTextureContainer tries again when the first atlas is
    // made.
    RegisterDevice();
}

StringLayout::~StringLayout() {
    std::lock_guard lock(m_lock);
    // The callbacks go first, so that a device event cannot reach atlases that are being taken
    // apart.
    m_deviceCallbacks.reset();
    TextBuild::Clear();
    for (const CharactorSpritePtr& c : Placed())
        ReleaseCharacter(*c);
    ChangePlaced().clear();
    m_shownEntries.clear();
    // The pointer leads into the cache, so it is cleared before the cache is.
    m_lookGlyphs = nullptr;
    m_cache.clear();
    // This drops only this layout's hold: an atlas that a clone's cache or a replicated character
    // still refers to lives on.
    m_containers.clear();
}

void StringLayout::RegisterDevice() {
    // Registering is repeatable: it does nothing once registered, and nothing while there is no
    // graphics, so a later call can still succeed.
    if (m_deviceCallbacks) return;
    if (IGraphics* graphics = *GetGraphicsInstancePtr())
        m_deviceCallbacks =
            graphics->RegisterDeviceCallbacks([this] { OnDeviceLost(); }, [this] { OnDeviceReset(); });
}

// Glyphs.

void StringLayout::CreateTextureContainer(int size) {
    // An atlas is a pair of textures. Glyphs are written to the system-memory one, which can be
    // locked and survives a device loss, and are copied from there to the default-pool one that
    // the sprites draw. Without graphics both stay empty and RenderGlyph writes nothing.
    auto c = std::make_shared<TextureContainer>();
    c->width = c->height = size;
    if (IGraphics* graphics = *GetGraphicsInstancePtr()) {
        RegisterDevice();
        c->texture = graphics->CreateTexture(size, size, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0, 1);
        c->staging = graphics->CreateTexture(size, size, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, 0, 1);
    }
    c->gdi.SetFormat(format);
    // The newest atlas is at the back, the one place where ObtainGlyph packs new glyphs.
    m_containers.push_back(std::move(c));
}

// Remembers the last look's part of the cache, since neighbouring characters mostly share a look
// and building the key for each would be wasteful. Code that erases from m_cache must clear
// m_lookGlyphs, as TrimCache and ClearCache do, or this returns a dead reference.
StringLayout::GlyphsOfLook& StringLayout::GlyphsFor(const StringLayoutProperty& look) {
    if (!m_lookGlyphs || !(look == m_keyedLook)) {
        m_lookGlyphs = &m_cache[LookBytes(look)];
        m_keyedLook = look;
    }
    return *m_lookGlyphs;
}

std::size_t StringLayout::CacheSize() const {
    std::size_t n = 0;
    for (const auto& [look, glyphs] : m_cache) n += glyphs.size();
    return n;
}

std::optional<TextBuild::Glyph> StringLayout::BitmapGlyph(std::string_view character) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner || !owner->owner) return std::nullopt;
    const std::vector<ResourcePtr>& resources = owner->owner->resources;
    // The order of the list is the priority: the first font that has the character supplies it. An
    // ID with no resource, or with one of another kind, is passed over.
    for (const std::uint32_t id : bitmapFonts) {
        auto found = std::find_if(resources.begin(), resources.end(), [&](const ResourcePtr& r) {
            return r && std::uint32_t(r->resourceID) == id;
        });
        if (found == resources.end()) continue;
        void* asFont = nullptr;
        if (!(*found)->QueryInterface(typeid(BitmapFontResource), &asFont)) continue;
        auto* font = static_cast<BitmapFontResource*>(asFont);
        const BitmapFontResource::Glyph* g = font->FindGlyph(character);
        if (!g) continue;
        Glyph glyph;
        glyph.width = g->width;
        glyph.height = g->height;
        glyph.isBitmapFont = true;
        // The sprite draws straight from the font's texture. No container is set, so the glyph
        // takes part in no atlas use count.
        glyph.sprite.SetTexture(font->texture, float(g->x), float(g->y), float(g->width),
                                float(g->height), 0.0f, 0.0f);
        return glyph;
    }
    return std::nullopt;
}

// Finds a glyph in three steps: the cache, then the bitmap fonts, then the rasteriser, which packs
// it into the newest atlas from left to right and row by row. An empty result means the character
// is not shown.
std::optional<TextBuild::Glyph> StringLayout::ObtainGlyph(std::string_view character,
                                                          const StringLayoutProperty& current,
                                                          bool useCache, bool useBitmapFonts) {
    // The loop below takes the last atlas without asking, and TrimCache may have removed them all.
    if (m_containers.empty()) CreateTextureContainer(ContainerSizeFor(current));
    const std::uint64_t key = CharacterKey(character);
    GlyphsOfLook* look = nullptr;
    if (useCache) {
        look = &GlyphsFor(current);
        auto hit = look->find(key);
        if (hit != look->end()) {
            SpriteCache& entry = *hit->second;
            Glyph glyph;
            glyph.width = entry.width;
            glyph.height = entry.height;
            glyph.sprite = entry.sprite;
            glyph.container = entry.container;
            glyph.repeatable = true;
            // The placed character counts its own use beside the cache entry's, so the atlas stays
            // when either of them goes.
            if (entry.container) ++entry.container->useCount;
            entry.lastUse = m_clock();
            // Entries on show are noted so that KeepGlyphs can refresh their time of use when a
            // relayout is skipped.
            if (LayoutMatchesText()) m_shownEntries.push_back(hit->second);
            return glyph;
        }
    }
    // Bitmap-font glyphs are looked up again each time: their texture follows the resource's,
    // which a suspended player lets go and loads anew.
    if (useBitmapFonts && !bitmapFonts.empty()) {
        if (std::optional<Glyph> glyph = BitmapGlyph(character)) return glyph;
    }
    for (;;) {
        TextureContainer& c = *m_containers.back();
        // The atlas's drawing object serves whichever look comes next, so the format is set before
        // each measurement.
        c.gdi.SetFormat(current);
        int w = 0, h = 0;
        const bool measured = c.gdi.Measure(character, &w, &h);
        if (const std::optional<std::string> inPlace = c.gdi.FaceInPlace())
            ReportLook("names the font face \"" + FaceNameOf(current) +
                       "\", which this system does not have; \"" + *inPlace +
                       "\" draws in its place");
        // A failed measurement drops the character; of its causes, a height of zero or less is the
        // one reported to the document's author.
        if (!measured) {
            if (current.fontHeight <= 0)
                ReportLook("asks for a font height of " + std::to_string(current.fontHeight) +
                           ", in which no character can be drawn; its text in that height is "
                           "not shown");
            return std::nullopt;
        }
        // The limit is strict: a 256-pixel atlas takes heights up to 255.
        if (h >= c.height)
            ReportLook("asks for a font height of " + std::to_string(current.fontHeight) +
                       ", taller than the " + std::to_string(c.height - 1) +
                       " pixels a character can have; its text in that height is not shown");
        // This also keeps the loop finite: a character wider than the atlas would start a new row
        // for ever.
        if (w >= c.width || h >= c.height || w < 1 || h < 1) return std::nullopt;
        // In a 256-pixel atlas with the pen at 240, a width of 20 reaches 260, so the pen returns
        // to 0 and moves down by the tallest glyph of the row. The loop then tests the new place
        // from the start.
        if (c.penX + w >= c.width) {
            c.penX = 0;
            c.penY += c.rowHeight;
            c.rowHeight = 0;
            continue;
        }
        // The atlas is full. It stays in the list for the glyphs it holds, and packing goes on in
        // a new one. An atlas that is still empty gives up instead, since another would do no
        // better.
        if (c.penY + h >= c.height) {
            if (c.penX == 0 && c.penY == 0) return std::nullopt;
            CreateTextureContainer(ContainerSizeFor(current));
            continue;
        }
        // Width and height come back as what was really drawn, which can differ from the
        // measurement; the sprite and the pen use the drawn size.
        RenderGlyph(c, character, &w, &h);
        // This use belongs to the character about to be placed; the cache entry adds a second one
        // below.
        ++c.useCount;
        c.dirty = true;
        Glyph glyph;
        glyph.width = w;
        glyph.height = h;
        glyph.container = m_containers.back();
        glyph.sprite.SetTexture(c.texture, float(c.penX), float(c.penY), float(w), float(h), 0.0f,
                                0.0f);
        // Dates the atlas by its latest new glyph, which TrimCache compares with the serials of
        // the placed characters.
        c.lastSerial = NextSerial();
        if (useCache) {
            auto entry = std::make_shared<SpriteCache>();
            entry->width = w;
            entry->height = h;
            entry->lastUse = m_clock();
            entry->sprite = glyph.sprite;
            entry->container = glyph.container;
            ++c.useCount;
            glyph.repeatable = true;
            // Noted before the entry is moved into the cache; after the move the pointer would be
            // empty.
            if (LayoutMatchesText()) m_shownEntries.push_back(entry);
            (*look)[key] = std::move(entry);
        }
        c.rowHeight = std::max(c.rowHeight, h);
        // One column is left free between neighbours, so that linear filtering does not bleed one
        // glyph into the next.
        c.penX += w + 1;
        return glyph;
    }
}

void StringLayout::ReportLook(const std::string& what) const {
    const std::shared_ptr<Layer> owner = GetLayer();
    // Without an owner there is no document or layer name to report against.
    if (!owner) return;
    ReportDocumentFaultOnce(owner->owner,
                            "the text layer \"" + ConsoleText(owner->stName) + "\" " + what);
}

// Rasterises into a scratch buffer first and copies the drawn texels into the staging texture at
// the pen. When there is no graphics, no staging texture or no lock, the size stays 0 by 0 and
// nothing is written.
void StringLayout::RenderGlyph(TextureContainer& c, std::string_view character, int* w, int* h) {
    *w = *h = 0;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics || !c.staging) return;
    // The locked area starts at the pen, so the returned pointer is already the glyph's top left
    // corner and the rows below count from zero.
    const RECT area{c.penX, c.penY, c.width, c.height};
    int pitch = 0;
    std::shared_ptr<void> bits = graphics->LockTexture(c.staging, 0, &area, 0, &pitch);
    if (!bits || pitch < 4) return;
    const std::size_t cells = std::size_t(c.width) * std::size_t(c.height);
    // A container keeps its size, so the buffer is allocated for its first glyph and used again
    // for the rest.
    if (c.scratchCells != cells) {
        c.scratch.reset(new std::uint32_t[cells]);
        c.scratchCells = cells;
    }
    c.gdi.SetTarget(c.scratch.get(), c.width, c.height, c.width);
    c.gdi.DrawText(character, w, h);
    *w = std::min(*w, c.width - c.penX);
    *h = std::min(*h, c.height - c.penY);
    // The glyph's box is all the rasteriser wrote; clear texels leave what lies beneath.
    auto* rows = static_cast<std::uint8_t*>(bits.get());
    for (int y = 0; y < *h; ++y) {
        // The two strides differ in unit: the scratch row is the atlas width in texels, while the
        // locked row is the pitch in bytes, which may be wider than the atlas.
        const std::uint32_t* from = c.scratch.get() + std::size_t(y) * std::size_t(c.width);
        auto* to = reinterpret_cast<std::uint32_t*>(rows + std::ptrdiff_t(y) * pitch);
        for (int x = 0; x < *w; ++x)
            if (from[x] >> 24) to[x] = from[x];
    }
}

void StringLayout::ReleaseCharacter(CharactorSprite& character) {
    // Gives back the use counted by ObtainGlyph or ReplicateText when the character was placed.
    if (character.container) --character.container->useCount;
    // A record another layout may still list keeps its atlas: that layout's use stays counted
    // there, and it lets the use go when it lets the record go.
    if (!m_sharedRecords) character.container.reset();
}

bool StringLayout::KeepGlyphs() {
    // What the relayout would have trimmed; a glyph it lets go has to be had again.
    TrimCache();
    // TrimCache forgets the match when it erases an entry, so this also catches a glyph that was
    // lost a moment ago.
    if (!LayoutMatchesText()) return false;
    // A relayout would have found each of them in the cache again.
    const std::uint32_t now = m_clock();
    for (const SpriteCachePtr& entry : m_shownEntries)
        entry->lastUse = now;
    return true;
}

// Drops cache entries that have not been used for a while, then the atlases nothing uses any more.
// Losing an entry takes one use from its atlas, so the cache has to be gone through first.
void StringLayout::TrimCache() {
    // PopFront and PopBack hold this lock when they call, so it has to be one that its own thread
    // can take again.
    std::lock_guard lock(m_lock);
    const std::uint32_t now = m_clock();
    // The more atlases there are, the sooner entries expire: with one the limit is 150000
    // milliseconds, with five it is 50000. The added one also avoids a division by zero.
    const std::uint32_t limit = 300000u / std::uint32_t(m_containers.size() + 1);
    for (auto look = m_cache.begin(); look != m_cache.end();) {
        GlyphsOfLook& glyphs = look->second;
        for (auto it = glyphs.begin(); it != glyphs.end();) {
            // The unsigned difference stays right when the clock wraps: a last use 5 before the
            // wrap and a time 5 after it give 10.
            if (now - it->second->lastUse >= limit) {
                if (it->second->container) --it->second->container->useCount;
                it = glyphs.erase(it);
                // The placement may have used this glyph, so it can no longer be kept in place of
                // a relayout.
                ForgetLayoutMatch();
            } else {
                ++it;
            }
        }
        if (glyphs.empty()) {
            // The remembered pointer may be to the map about to be erased.
            m_lookGlyphs = nullptr;
            look = m_cache.erase(look);
        } else {
            look = std::next(look);
        }
    }
    // An atlas in use stays whatever the placed characters' serials: walk them only when one is
    // unused.
    if (std::none_of(m_containers.begin(), m_containers.end(),
                     [](const ContainerPtr& c) { return c->useCount < 1; }))
        return;
    // With no characters placed the minimum stays at the largest value, so unused atlases are not
    // held back by their serial.
    std::int32_t minSerial = INT32_MAX;
    for (const CharactorSpritePtr& c : Placed())
        minSerial = std::min(minSerial, c->serial);
    std::erase_if(m_containers, [&](const ContainerPtr& container) {
        // An atlas goes when it has no uses and its latest glyph is older than the oldest placed
        // character. With a lowest serial of 40, an unused atlas last written at 35 goes and one
        // written at 40 stays.
        if (container->lastSerial >= minSerial || container->useCount >= 1) return false;
        // A character can still name an atlas that has no counted use. Its sprite is emptied, so
        // that it draws nothing instead of a texture that is gone.
        for (const CharactorSpritePtr& c : Placed()) {
            if (c->container != container) continue;
            c->sprite.SetTexture(TexturePtr(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
            c->container.reset();
            // Called for its effect alone: it marks the placed characters as changed, so that the
            // vertices kept for drawing are not used again.
            ChangePlaced();
        }
        return true;
    });
}

// Default-pool textures have to be released before a Direct3D 9 device can be reset. The staging
// copies stay and hold the glyphs, so nothing needs rasterising again.
void StringLayout::OnDeviceLost() {
    for (const ContainerPtr& c : m_containers)
        if (c->texture) c->texture.Release();
}

void StringLayout::OnDeviceReset() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return;
    for (const ContainerPtr& c : m_containers) {
        TexturePtr fresh =
            graphics->CreateTexture(c->width, c->height, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, 0, 1);
        // An atlas whose texture cannot be made is left without one, and the others are still
        // restored.
        if (!fresh) continue;
        // Every sprite shares the holder's cell, so they all draw the new texture.
        IUnknown* object = fresh.get();
        // The local holder gives up its reference at the end of the pass, so the atlas's holder
        // needs one of its own.
        object->AddRef();
        c->texture.Reset(object);
        c->texture.width = fresh.width;
        c->texture.height = fresh.height;
        c->texture.imageWidth = fresh.imageWidth;
        c->texture.imageHeight = fresh.imageHeight;
        c->texture.format = fresh.format;
        // The new texture is blank; the next UploadPass fills it from the staging copy.
        c->dirty = true;
    }
}

// Update passes.

void StringLayout::UploadPass() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return;
    // The mark is cleared only when the copy succeeds, so a failed upload is tried again at the
    // next Update.
    for (const ContainerPtr& c : m_containers)
        if (c->dirty && graphics->UpdateTexture(c->staging, c->texture) >= 0) c->dirty = false;
}

// The vertices take the colours when the position pass that follows rebuilds them.
void StringLayout::ColourPass() {
    const StringLayoutProperty& now = Current();
    // Opacity outside 0..1 is held to the range instead of wrapping in the byte.
    const std::uint32_t a = AlphaByte(now.alpha);
    // A negative value in any of the three second colours turns the gradient off, and the
    // characters are drawn in the base colour alone.
    const bool gradient = colorR2 >= 0 && colorG2 >= 0 && colorB2 >= 0;
    const std::deque<CharactorSpritePtr>& placed = Placed();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Characters beyond a stop stay placed and are made fully transparent, so revealing them
        // moves nothing.
        const std::uint32_t shown = IsHiddenByStop(i) ? 0 : a;
        const std::uint32_t top = Argb(shown, now.baseR, now.baseG, now.baseB);
        Sprite& s = placed[i]->sprite;
        if (gradient) {
            const std::uint32_t bottom = Argb(shown, now.colorR2, now.colorG2, now.colorB2);
            // The base colour goes to the first two corners and the second colour to the last two,
            // so the blend runs from one edge to the other.
            s.SetColors(top, top, bottom, bottom);
        } else {
            s.SetColor(top);
        }
    }
}

// Moves each character from its place in the text to its place on the screen and stores its
// triangles in m_shown, grouped into runs that Draw can send as they are. It follows ColourPass,
// because the stored vertices carry the colours.
void StringLayout::PositionPass() {
    const StringLayoutProperty& now = Current();
    const std::int32_t tw = TextAreaWidth();
    const std::int32_t my = MaxCursorY();
    m_shown.clear();
    m_shownRuns.clear();
    for (const CharactorSpritePtr& c : Placed()) {
        float x = float(c->x), y = float(c->y);
        const float w = float(c->width), h = float(c->height);
        // A text area 200 wide shifts centred text by 100 and right-aligned text by 200. Vertical
        // text grows the other way, so its centring shift has the opposite sign.
        if (now.alignment == 1) x += float(vertical ? tw / 2 : -(tw / 2));
        else if (now.alignment == 2) x -= float(tw);
        if (now.v_alignment == 1) y -= float(my / 2);
        else if (now.v_alignment == 2) y -= float(my);
        if (vertical) {
            const float fh = float(now.fontHeight);
            // Centres the glyph in a column one font height wide that ends at x: with height 24
            // and width 12 the shift is 12 - 6 - 24 = -18.
            if (now.alignment == 0) x += fh * 0.5f - w * 0.5f - fh;
            else if (now.alignment == 1 && !c->isRuby) x -= w * 0.5f;
        }
        Sprite& s = c->sprite;
        // The sprite outlives the pass, so without this the scale and turn of the last pass would
        // be applied again on top.
        s.ClearTransforms();
        s.Scale(c->scaleX, c->scaleY, 1.0f, w * 0.5f, h * 0.5f, 0.0f);
        if (c->rotation != 0.0f) s.Rotate(0.0f, 0.0f, c->rotation, w * 0.5f, h * 0.5f, 0.0f);
        // The move to the screen position is the last step: the update's offset makes it.
        s.Update(float(m_layerX) + x, float(m_layerY) + y, 0.0f);
        const TexturePtr& t = s.Texture();
        // A run ends when the texture changes, or when bitmap-font and rasterised characters meet,
        // since print patterns treat the two differently. Two glyphs on one atlas, one on another
        // and two more on the first make three runs.
        if (m_shownRuns.empty() || !t.SharesCellWith(m_shownRuns.back().texture) ||
            m_shownRuns.back().bitmapFont != c->isBitmapFont)
            m_shownRuns.push_back({t, m_shown.size(), 0, c->isBitmapFont});
        s.AppendTriangles(m_shown, 0.0f, 0.0f, 0.0f);
        // Set after each character, so the last run is complete whenever the loop ends.
        m_shownRuns.back().count = m_shown.size() - m_shownRuns.back().first;
    }
}

// Gathers what ColourPass and PositionPass read apart from the placed characters. A value those
// passes come to use has to be added here, or Update will skip them when it changes.
StringLayout::PassInputs StringLayout::CurrentPassInputs() const {
    PassInputs in;
    in.current = Current();
    in.colour2[0] = colorR2;
    in.colour2[1] = colorG2;
    in.colour2[2] = colorB2;
    in.vertical = vertical;
    in.textAreaWidth = TextAreaWidth();
    in.maxCursorY = MaxCursorY();
    in.layerX = m_layerX;
    in.layerY = m_layerY;
    in.stopIndex = StopIndex();
    // The stop's position is kept beside its index, because the same index can come to mean
    // another place in the text.
    if (StopIndex() >= 0 && std::size_t(StopIndex()) < StopPoints().size())
        in.stopAt = StopPoints()[std::size_t(StopIndex())];
    return in;
}

HRESULT StringLayout::Update() {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    // While the text is waiting, the last build stays as it is and Draw goes on showing it.
    if (!owner->visible || Waiting()) return 0;
    {
        std::lock_guard lock(m_lock);
        Build();
    }
    // Runs even when the passes below are skipped: after a device reset the atlases need filling
    // although no character has moved.
    UploadPass();
    float x = 0.0f, y = 0.0f, z = 0.0f;
    owner->GetWorldPosition(&x, &y, &z);
    // Held to the int range; a position that is not a number gives the lowest int, as the
    // processor's conversion does.
    const auto toInt = [](float v) {
        // 2147483520 is the largest float below 2 to the power 31. The largest int itself would
        // round up to 2147483648 as a float, which does not fit the conversion.
        return std::isnan(v) ? INT32_MIN
                             : std::int32_t(std::clamp(v, -2147483648.0f, 2147483520.0f));
    };
    m_layerX = toInt(x);
    m_layerY = toInt(y);
    PassInputs inputs = CurrentPassInputs();
    // Unchanged text skips both passes. Shared records rule that out, because the other layout
    // writes its own positions and colours into the same sprites.
    if (m_sharedRecords || !m_shownInputs || !(*m_shownInputs == inputs) ||
        m_shownVersion != PlacedVersion()) {
        ColourPass();
        PositionPass();
        m_shownInputs = std::move(inputs);
        m_shownVersion = PlacedVersion();
    }
    return 0;
}

void StringLayout::GetLayerSize(float& width, float& height) {
    std::lock_guard lock(m_lock);
    width = float(TextAreaWidth());
    height = float(TextAreaHeight());
}

HRESULT StringLayout::Draw(float x, float y) {
    std::shared_ptr<Layer> owner = GetLayer();
    if (!owner) return E_FAIL;
    if (!owner->visible) return 0;
    IGraphics* graphics = *GetGraphicsInstancePtr();
    if (!graphics) return 0;

    // Saved before the blend calls below change them, and put back once the text is drawn.
    const DWORD srcBlend = graphics->GetRenderState(D3DRS_SRCBLEND);
    const DWORD destBlend = graphics->GetRenderState(D3DRS_DESTBLEND);
    const DWORD blendOp = graphics->GetRenderState(D3DRS_BLENDOP);
    const DWORD alphaBlend = graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    graphics->SetAlphaBlend(true, false);
    graphics->SetBlendMode(Current().blend);
    constexpr D3DSAMPLERSTATETYPE Filters[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                               D3DSAMP_MIPFILTER};
    constexpr DWORD Wanted[] = {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_NONE};
    DWORD kept[3];
    for (int i = 0; i < 3; ++i) kept[i] = graphics->SetSamplerState(0, Filters[i], Wanted[i]);

    {
        std::lock_guard lock(m_lock);
        // Runs of characters on one texture go to the device in one draw.
        // The texture of the run being gathered, held by its characters or runs meanwhile.
        const TexturePtr* batchTexture = nullptr;
        m_batch.clear();
        auto flush = [&] {
            // An empty batch is skipped, which also covers the start, when there is no texture
            // yet.
            if (!m_batch.empty()) Sprite::DrawTriangles(*batchTexture, m_batch);
            m_batch.clear();
        };
        auto add = [&](const CharactorSprite& c, float dx, float dy, const std::uint32_t* colour) {
            const TexturePtr& t = c.sprite.Texture();
            if (!t) return;
            // The gathered triangles belong to the old texture, so they are drawn before the
            // pointer moves on.
            if (!m_batch.empty() && !t.SharesCellWith(*batchTexture)) flush();
            batchTexture = &t;
            const std::size_t from = m_batch.size();
            c.sprite.AppendTriangles(m_batch, dx, dy, 0.0f);
            if (colour)
                for (std::size_t i = from; i < m_batch.size(); ++i) m_batch[i].color = *colour;
        };
        // The triangles the last update kept, while they are still what the characters show.
        auto addRun = [&](const ShownRun& r, float dx, float dy, const std::uint32_t* colour) {
            if (!r.texture) return;
            if (!m_batch.empty() && !r.texture.SharesCellWith(*batchTexture)) flush();
            if (!batchTexture || !r.texture.SharesCellWith(*batchTexture)) batchTexture = &r.texture;
            const std::size_t from = m_batch.size();
            m_batch.resize(from + r.count);
            for (std::size_t i = 0; i < r.count; ++i) {
                Sprite::Vertex v = m_shown[r.first + i];
                v.x += dx;
                v.y += dy;
                v.z += 0.0f;
                if (colour) v.color = *colour;
                m_batch[from + i] = v;
            }
        };
        // The kept triangles hold good when the records are not shared, an Update has run and no
        // placement has changed since; otherwise the sprites themselves are read.
        const bool kept = !m_sharedRecords && m_shownInputs && m_shownVersion == PlacedVersion();
        if (kept && !m_printPatterns.empty()) {
            // The whole text is drawn once per pattern, in the order given, so later patterns
            // cover earlier ones: an offset dark pattern followed by one at 0, 0 makes a shadow.
            // The pattern's colour replaces the vertex colour, opacity included.
            for (const PrintPattern& p : m_printPatterns) {
                const std::uint32_t colour = Argb(std::uint32_t(p.a) & 0xFF, p.r, p.g, p.b);
                for (const ShownRun& r : m_shownRuns)
                    if (!r.bitmapFont) addRun(r, x + p.x, y + p.y, &colour);
            }
            // Bitmap-font characters come last, once, without offset and in their own colours.
            for (const ShownRun& r : m_shownRuns)
                if (r.bitmapFont) addRun(r, x, y, nullptr);
        } else if (kept) {
            for (const ShownRun& r : m_shownRuns)
                addRun(r, x, y, nullptr);
        } else if (!m_printPatterns.empty()) {
            for (const PrintPattern& p : m_printPatterns) {
                const std::uint32_t colour = Argb(std::uint32_t(p.a) & 0xFF, p.r, p.g, p.b);
                for (const CharactorSpritePtr& c : Placed())
                    if (!c->isBitmapFont) add(*c, x + p.x, y + p.y, &colour);
            }
            for (const CharactorSpritePtr& c : Placed())
                if (c->isBitmapFont) add(*c, x, y, nullptr);
        } else {
            for (const CharactorSpritePtr& c : Placed())
                add(*c, x, y, nullptr);
        }
        // The last batch has no texture change after it to send it off.
        flush();
    }

    graphics->SetRenderState(D3DRS_SRCBLEND, srcBlend);
    graphics->SetRenderState(D3DRS_DESTBLEND, destBlend);
    graphics->SetRenderState(D3DRS_BLENDOP, blendOp);
    graphics->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
    for (int i = 0; i < 3; ++i) graphics->SetSamplerState(0, Filters[i], kept[i]);
    return 0;
}

// Text operations under the lock.

std::int32_t StringLayout::GetQueueCount() const {
    // The count is held to the int range instead of turning negative.
    return std::int32_t(std::min<std::size_t>(QueueCount(), INT32_MAX));
}

bool StringLayout::PushBack(const std::string& text) {
    std::lock_guard lock(m_lock);
    TextBuild::PushBack(text);
    return true;
}

bool StringLayout::Clear() {
    {
        std::lock_guard lock(m_lock);
        TextBuild::Clear();
    }
    TrimCache();
    return true;
}

bool StringLayout::PopFront(int n) {
    std::lock_guard lock(m_lock);
    if (!TextBuild::PopFront(n)) return false;
    TrimCache();
    return true;
}

bool StringLayout::PopBack(int n) {
    std::lock_guard lock(m_lock);
    if (!TextBuild::PopBack(n)) return false;
    TrimCache();
    return true;
}

bool StringLayout::SetText(const std::string& text) {
    if (text == stText) return false;
    // False above means the text is already shown, not that anything failed; it spares a script
    // that sets the same text each frame a relayout.
    Clear();
    return PushBack(text);
}

bool StringLayout::Rebuild() {
    TextBuild::Rebuild();
    return true;
}

bool StringLayout::ClearCache() {
    {
        std::lock_guard lock(m_lock);
        // Each entry gives its use back before it goes; otherwise the atlases would count uses
        // that nothing could ever release. Uses held by placed characters remain, so visible text
        // keeps its atlas.
        for (const auto& [look, glyphs] : m_cache)
            for (const auto& [key, entry] : glyphs)
                if (entry->container) --entry->container->useCount;
        m_lookGlyphs = nullptr;
        m_cache.clear();
        ForgetLayoutMatch();
    }
    TrimCache();
    return true;
}

bool StringLayout::ReplicateText(StringLayout* other) {
    if (!other) return false;
    std::lock_guard lock(m_lock);
    // The old characters give up their atlases before the list is replaced, while the sharing flag
    // still tells how their records are held.
    for (const CharactorSpritePtr& c : Placed())
        ReleaseCharacter(*c);
    // The records are shared from now on: neither layout may keep them through a rebuild, and
    // each one's passes must write them again for its own draw.
    other->ForgetLayoutMatch();
    other->m_sharedRecords = true;
    m_sharedRecords = true;
    // Copies the pointers, so both layouts now list the same records.
    ChangePlaced() = other->Placed();
    // Each layout that lists a character holds its own use of the atlas.
    for (const CharactorSpritePtr& c : Placed())
        if (c->container) ++c->container->useCount;
    Update();
    return true;
}

void StringLayout::SetPrintPatterns(std::vector<PrintPattern> patterns) {
    std::lock_guard lock(m_lock);
    // Patterns are read at draw time alone, so a change needs no relayout.
    m_printPatterns = std::move(patterns);
}

// Stored form.

Binder<StringLayout>& StringLayout::StaticBinder() {
    static Binder<StringLayout> binder(std::string(Names::StringLayout.name),
                                       Names::StringLayout.Alias(), &RegisterStringValues);
    return binder;
}

bool StringLayout::Save(IFileIO* io) {
    if (!io) return false;
    // Set before the record is written, since the record carries the count that Load relies on for
    // the IDs behind it.
    font_count = std::int32_t(bitmapFonts.size());
    if (!LayoutBase::Save(io)) return false;
    for (const std::uint32_t id : bitmapFonts)
        if (!WriteU32(io, id)) return false;
    return true;
}

bool StringLayout::Load(IFileIO* io, int version) {
    if (!LayoutBase::Load(io, version)) return false;
    // The stored text and look were replaced underneath, so the present placement no longer stands
    // for them.
    TextBuild::Rebuild();
    ForgetLayoutMatch();
    if (priorDefaultFont) {
        const std::string face = GetDefaultFontName();
        // The system's default face takes the place of the stored one, which stays when there is
        // no default.
        if (!face.empty()) stFontFaceName = face;
    }
    bitmapFonts.clear();
    // A count the stream cannot hold is damage: nothing is reserved for it.
    if (const auto left = RemainingBytes(io);
        font_count < 0 || (left && std::uint64_t(font_count) * 4 > *left))
        return false;
    // With a count of 3 the check above asks for 12 bytes. When the stream cannot tell how many
    // are left, a short one is caught by the failing read.
    for (std::int32_t i = 0; i < font_count; ++i) {
        std::uint32_t id = 0;
        if (!ReadU32(io, id)) return false;
        bitmapFonts.push_back(id);
    }
    return true;
}

LayoutPtr StringLayout::Clone() {
    auto* copy = new (std::nothrow) StringLayout(m_clock);
    if (!copy) return nullptr;
    std::lock_guard lock(m_lock);
    static_cast<StringLayoutProperty&>(*copy) = static_cast<const StringLayoutProperty&>(*this);
    copy->stText = stText;
    copy->stBackQueue = stBackQueue;
    copy->stFontFaceName = stFontFaceName;
    copy->ruby_weight = ruby_weight;
    copy->ruby_size = ruby_size;
    copy->ruby_edge = ruby_edge;
    copy->ruby_offset = ruby_offset;
    copy->bitmapFonts = bitmapFonts;
    copy->font_count = font_count;
    copy->m_printPatterns = m_printPatterns;
    // Cached glyphs of this layout's atlases: each entry holds its own use.
    for (const auto& [look, glyphs] : m_cache)
        for (const auto& [key, entry] : glyphs) {
            // The entry is copied so that each layout keeps its own time of use. The atlas is
            // shared but not added to the copy's list, so the copy packs new glyphs into atlases
            // of its own.
            auto shared = std::make_shared<SpriteCache>(*entry);
            if (shared->container) ++shared->container->useCount;
            copy->m_cache[look].emplace(key, std::move(shared));
        }
    // The copy is given the text again instead of the placed characters, so it builds records of
    // its own and neither layout has to treat them as shared.
    const std::string shown = stText;
    copy->TextBuild::Clear();
    copy->TextBuild::PushBack(shown);
    copy->CopyTextArea(*this);
    if (std::shared_ptr<Layer> owner = GetLayer()) copy->LayerLayout::SetLayer(owner);
    return AdoptLayout(copy);
}

} // namespace Mise
