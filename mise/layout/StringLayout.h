#pragma once
// Shows text. The typewriter of its base part places characters; this layout gives each one a
// glyph (from its glyph cache, the document's bitmap fonts, or rasterised into a shared atlas),
// colours and positions the placed characters after each build and draws them, once or once
// per print pattern. Atlases live in system memory as well as on the device, so text survives a
// lost device without being built again.
#include "mise/com/com_ptr.h"
#include "mise/graphics/Sprite.h"
#include "mise/layout/FontGDI.h"
#include "mise/layout/LayoutBase.h"
#include "mise/layout/TextBuild.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mise {

// One glyph atlas: glyphs are packed in rows into the system-memory copy and uploaded whole.
struct TextureContainer {
    std::int32_t penX = 0, penY = 0;
    std::int32_t rowHeight = 0;
    std::int32_t width = 0, height = 0;
    // Serial of the last character rasterised here; 0 when none.
    std::int32_t lastSerial = 0;
    FontGDI gdi;
    TexturePtr texture; // default pool: what sprites draw with
    TexturePtr staging; // system memory: what glyphs are written into
    // Placed characters and cache entries that use this atlas.
    std::int32_t useCount = 0;
    bool dirty = false;
    // Where one glyph is drawn before it is copied under the pen. Not cleared: the rasteriser
    // writes every word of the glyph's box, and nothing else is read.
    std::unique_ptr<std::uint32_t[]> scratch;
    std::size_t scratchCells = 0;
};

class StringLayout final : public LayoutBase<StringLayout>, public TextBuild {
public:
    using TextureContainer = Mise::TextureContainer;
    using ContainerPtr = std::shared_ptr<TextureContainer>;

    // One glyph-cache entry.
    struct SpriteCache {
        std::int32_t width = 0, height = 0;
        std::uint32_t lastUse = 0;
        Sprite sprite;
        ContainerPtr container;
    };
    using SpriteCachePtr = std::shared_ptr<SpriteCache>;

    // One draw pass: every rasterised glyph offset by (x, y) in one colour.
    struct PrintPattern {
        float x = 0.0f, y = 0.0f;
        std::int32_t r = 255, g = 255, b = 255, a = 255;
    };

    // The face is the process-wide default face, or the built-in one when that is empty.
    StringLayout();
    // For tests: glyph time stamps and pauses read this clock.
    explicit StringLayout(Clock clock);
    ~StringLayout() override;

    static Binder<StringLayout>& StaticBinder();
    // The record, then the bitmap-font IDs.
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;
    // Look, strings, ruby settings, fonts, print patterns and glyph cache; the copy lays the
    // shown text out again on its first update.
    LayoutPtr Clone() override;
    // The text build, then upload, colours, layer position and screen positions.
    HRESULT Update() override;
    HRESULT Draw(float x, float y) override;
    // The text area of the text laid out so far.
    void GetLayerSize(float& width, float& height) override;

    // Script methods that take the lock and trim the atlases where the text shrinks.
    bool PushBack(const std::string& text);
    bool Clear();
    bool PopFront(int n);
    bool PopBack(int n);
    bool SetText(const std::string& text);
    bool Rebuild();
    // Every placed character of other, shared, then an update; false for null.
    bool ReplicateText(StringLayout* other);
    bool ClearCache();
    void SetPrintPatterns(std::vector<PrintPattern> patterns);
    const std::vector<PrintPattern>& PrintPatterns() const { return m_printPatterns; }

    // Drops cache entries older than the limit and atlases nothing uses any more.
    void TrimCache();
    void CreateTextureContainer(int size);
    void OnDeviceLost();
    void OnDeviceReset();

    // Registers the script class "Mise::StringLayout" in vm once.
    static HRESULT RegisterClass(HSQUIRRELVM vm);

    const std::vector<ContainerPtr>& Containers() const { return m_containers; }
    std::size_t CacheSize() const;

    // Resource IDs of the document's bitmap fonts, searched in order.
    std::vector<std::uint32_t> bitmapFonts;
    // As stored: the number of IDs behind the record.
    std::int32_t font_count = 0;

private:
    // Points the owner's alpha, blend and colour aliases at the layout's.
    HRESULT BindOwner(Layer& owner) override;
    std::optional<Glyph> ObtainGlyph(std::string_view character,
                                     const StringLayoutProperty& current, bool useCache,
                                     bool useBitmapFonts);
    std::optional<Glyph> BitmapGlyph(std::string_view character);
    // Says once what about the look keeps text from showing as the document asks: "the text
    // layer \"NAME\" " and what.
    void ReportLook(const std::string& what) const;
    // Draws the character at the pen of c into its staging texture; the size written.
    void RenderGlyph(TextureContainer& c, std::string_view character, int* w, int* h);
    void ReleaseCharacter(CharactorSprite& character);
    // At a rebuild that keeps the placed characters: trims and renews their cache entries as
    // laying them out again would; false when that lets go of a glyph they use.
    bool KeepGlyphs();
    void UploadPass();
    void ColourPass();
    // Also keeps the triangles of what it positioned.
    void PositionPass();
    void RegisterDevice();
    // What the script class reaches through member functions.
    template <std::int32_t StringLayoutProperty::*Field> std::int32_t GetInt() const {
        return this->*Field;
    }
    template <std::int32_t StringLayoutProperty::*Field> void SetByte(std::int32_t v) {
        this->*Field = ColorByte(v);
    }
    std::string GetFontFaceName() const { return stFontFaceName; }
    void SetFontFace(const std::string& name) { SetFontFaceName(name); }
    int GetCharacterBytes(const std::string& text) const { return CharacterBytes(text); }
    std::int32_t GetQueueCount() const;

    std::recursive_mutex m_lock;
    Clock m_clock;
    std::vector<ContainerPtr> m_containers;
    // The glyph cache, keyed by the look a glyph was drawn in (its fields' bytes), then by the
    // character's first five bytes in an 8-byte zero-filled field read as a big-endian number,
    // so that both levels keep the bytes' order. A run of text in one look builds its look's
    // key once.
    using GlyphsOfLook = std::map<std::uint64_t, SpriteCachePtr>;
    std::map<std::string, GlyphsOfLook> m_cache;
    GlyphsOfLook& GlyphsFor(const StringLayoutProperty& look);
    // The glyphs of the look last asked for; null once the cache lets go of any look.
    GlyphsOfLook* m_lookGlyphs = nullptr;
    StringLayoutProperty m_keyedLook;
    // The cache entries the placed characters came from while they match stText.
    std::vector<SpriteCachePtr> m_shownEntries;
    std::vector<PrintPattern> m_printPatterns;
    std::shared_ptr<void> m_deviceCallbacks;
    std::int32_t m_layerX = 0, m_layerY = 0;
    // The quads of one draw, grouped by texture.
    std::vector<Sprite::Vertex> m_batch;

    // What the colour and position passes read besides the placed characters: when neither
    // these nor the characters changed, the passes would write what is there already.
    struct PassInputs {
        StringLayoutProperty current;
        std::int32_t colour2[3] = {};
        bool vertical = false;
        std::int32_t textAreaWidth = 0, maxCursorY = 0;
        std::int32_t layerX = 0, layerY = 0;
        int stopIndex = -1;
        std::int32_t stopAt = -1;
        bool operator==(const PassInputs&) const = default;
    };
    PassInputs CurrentPassInputs() const;
    // The triangles of the placed characters at the text origin, in order, as the last passes
    // left them, in runs of one texture.
    struct ShownRun {
        TexturePtr texture;
        std::size_t first = 0, count = 0; // vertices of m_shown
        bool bitmapFont = false;
    };
    std::vector<Sprite::Vertex> m_shown;
    std::vector<ShownRun> m_shownRuns;
    std::optional<PassInputs> m_shownInputs;
    std::uint64_t m_shownVersion = 0;
    // Another layout lists the same character records (ReplicateText), and its passes write
    // them too, until this one lays its text out again.
    bool m_sharedRecords = false;
};

} // namespace Mise
