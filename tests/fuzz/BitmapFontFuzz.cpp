// Bitmap font resources: the image record, the font's own record and the glyph table, read from
// memory (the first byte picks a stream that knows its size or one that hides it). A font that
// reads must save, and what it saved must read back and save the same bytes. Its texture then
// loads as the document would load it, and a text layout that lists the font lays out and draws
// a text made of the font's own characters on the headless device.

#include "tests/fuzz/FuzzDocuments.h"

#include "mise/layout/StringLayout.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/resource/BitmapFontResource.h"
#include "tests/support/MemoryFileIO.h"

#include <cstring>
#include <filesystem>

using namespace KstFuzz;

namespace {

struct Page {
    Mise::MiseData document;
    Mise::LayerPtr layer;
};

Page& World() {
    static Page* page = [] {
        EnterDocumentWorld();
        std::filesystem::create_directories(ScratchFolder() + "/data/font");
        ScratchFile("data/font/digits.png", PatternPicture(32, 16));
        auto* p = new Page;
        p->layer = Mise::Layer::Create();
        p->layer->owner = &p->document;
        return p;
    }();
    return *page;
}

// A font as its own record: fresh, held as a document holds it.
Mise::ResourcePtr NewFont(Mise::BitmapFontResource** font) {
    *font = new Mise::BitmapFontResource();
    Mise::ResourcePtr held = (*font)->Self();
    (*font)->ReleaseSelf();
    return held;
}

Mise::ResourcePtr ReadFont(const Bytes& bytes, bool sizeKnown, Mise::BitmapFontResource** font) {
    Mise::ResourcePtr held = NewFont(font);
    TestSupport::MemoryFileIO io(bytes);
    io.SetSizeKnown(sizeKnown);
    return (*font)->Load(&io, 1) ? held : nullptr;
}

// The characters of the font's first glyphs, each as the table stores it.
std::string TextOf(const Mise::BitmapFontResource& font) {
    std::string text = "1A";
    for (std::size_t i = 0; i < font.glyphs.size() && i < 16; ++i)
        text.append(font.glyphs[i].character, strnlen(font.glyphs[i].character, 12));
    return text + "\x82\xa0";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Page& page = World();
    if (size == 0) return 0;
    Mise::BitmapFontResource* font = nullptr;
    Mise::ResourcePtr held = ReadFont(Bytes(data + 1, data + size), (data[0] & 1) == 0, &font);
    if (!held) return 0;

    const Bytes saved = SavedRecord(*font);
    Mise::BitmapFontResource* back = nullptr;
    Mise::ResourcePtr heldBack = ReadFont(saved, true, &back);
    if (!heldBack) Fail("a saved bitmap font does not read back");
    if (SavedRecord(*back) != saved) Fail("a bitmap font read back saves other bytes");

    font->LoadTexture(nullptr);
    page.document.resources = {held};
    auto* text = new Mise::StringLayout([] { return 0u; });
    Mise::LayoutPtr layout = Mise::AdoptLayout(text);
    layout->SetLayer(page.layer);
    text->bitmapFonts = {std::uint32_t(font->resourceID)};
    text->PushBack(TextOf(*font));
    text->Update();
    DocumentFrame([&] { text->Draw(0.0f, 0.0f); });
    text->Clear();
    layout.reset();
    page.document.resources.clear();
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    World();
    using Glyph = Mise::BitmapFontResource::Glyph;
    auto font = [](const char* texture, std::vector<Glyph> glyphs) {
        Mise::BitmapFontResource* made = nullptr;
        Mise::ResourcePtr held = NewFont(&made);
        made->resourceID = 7;
        made->stName = "digits";
        made->stTextureName = texture;
        made->default_font_width = 12;
        made->default_font_height = 14;
        made->glyphs = std::move(glyphs);
        return SavedRecord(*made);
    };
    Glyph wide{0, 0, 32, 16, {}};
    std::memcpy(wide.character, "twelve bytes", 12);
    const std::vector<Glyph> glyphs = {{0, 0, 12, 14, "1"},        {16, 0, 10, 14, "2"},
                                       {0, 0, 12, 14, "1"},        {4, 2, 8, 8, "\x82\xa0"},
                                       {-8, -8, 40, 40, "A"},      {30, 14, 0, 0, "B"},
                                       {0, 0, 2147483647, 1, "C"}, wide};
    std::vector<Seed> seeds;
    for (std::uint8_t stream : {0, 1}) {
        const std::string s = std::to_string(stream);
        seeds.push_back(Prefixed("none-" + s, stream, font("data/font/digits.png", {})));
        seeds.push_back(Prefixed("two-" + s, stream, font("data/font/digits.png", {glyphs[0], glyphs[1]})));
        seeds.push_back(Prefixed("all-" + s, stream, font("data/font/digits.png", glyphs)));
        seeds.push_back(Prefixed("stored-" + s, stream,
                                 font("C:/maker/game/data/font/digits.png", glyphs)));
        seeds.push_back(Prefixed("missing-" + s, stream, font("nothing.png", glyphs)));
    }
    return seeds;
}

} // namespace KstFuzz
