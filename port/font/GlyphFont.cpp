#include "port/font/GlyphFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <cmath>
#include <compare>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

namespace port::font {

namespace {

std::mutex& ConfigMutex() {
    static std::mutex m;
    return m;
}

// Faces named by the data that Linux systems do not carry.
std::string MapFamily(const std::string& family) {
    static const char* const kGothic[] = {
        "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", // full-width MS Gothic
        "MS Gothic",
        "\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
        "MS PGothic",
    };
    for (const char* name : kGothic) {
        if (family == name) {
            return "IPAGothic";
        }
    }
    return family;
}

struct FaceFile {
    std::string file;
    int index = 0;
    // The face's family names, in fontconfig's order (the first is its own).
    std::vector<std::string> families;
};

// What fontconfig answered for each family; fonts added to the process may change the answers.
std::map<std::string, FaceFile>& MatchCache() {
    static auto* matches = new std::map<std::string, FaceFile>;
    return *matches;
}

// The face fontconfig picks for the family, preferring Japanese coverage.
bool FindFace(const std::string& family, FaceFile* found) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    if (auto known = MatchCache().find(family); known != MatchCache().end()) {
        *found = known->second;
        return true;
    }
    if (!FcInit()) {
        return false;
    }
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        return false;
    }
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        return false;
    }
    FcChar8* path = nullptr;
    int faceIndex = 0;
    const bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok) {
        found->file = reinterpret_cast<const char*>(path);
        FcPatternGetInteger(match, FC_INDEX, 0, &faceIndex);
        found->index = faceIndex;
        found->families.clear();
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch && name; ++i)
            found->families.emplace_back(reinterpret_cast<const char*>(name));
        MatchCache()[family] = *found;
    }
    FcPatternDestroy(match);
    return ok;
}

struct FaceKey {
    std::string file;
    int index = 0;
    int cellHeight = 0;
    auto operator<=>(const FaceKey&) const = default;
};

} // namespace

// One opened face at one cell height. Its glyph slot and size are the face's own state, so one
// font at a time works with it, under its lock.
struct GlyphFont::Face {
    FT_Face face = nullptr;
    std::mutex lock;
    int cellHeight = 0;
    int ascent = 0; // pixels from the cell's top to the baseline
    bool styledBold = false;
    // The character whose glyph the slot holds and how it was loaded: measuring, then drawing a
    // character at several offsets (outlines), loads it once.
    char32_t loadedCode = 0;
    bool loadedAntialias = false;
    bool loadedBold = false;
    bool loaded = false;

    ~Face();
};

namespace {

// The FreeType library every face is opened with and the faces open now. Opening and closing
// faces change the library, so both happen under the lock. Never destroyed: fonts may outlive
// any static object.
struct FaceCache {
    std::mutex lock;
    FT_Library library = nullptr;
    bool libraryFailed = false;
    std::map<FaceKey, std::weak_ptr<GlyphFont::Face>> faces;
};

FaceCache& Faces() {
    static auto* cache = new FaceCache;
    return *cache;
}

} // namespace

GlyphFont::Face::~Face() {
    if (face) {
        std::lock_guard<std::mutex> hold(Faces().lock);
        FT_Done_Face(face);
    }
}

std::shared_ptr<GlyphFont::Face> GlyphFont::OpenFace(const std::string& file, int index,
                                                     int cellHeight) {
    FaceCache& cache = Faces();
    FaceKey key{file, index, cellHeight};
    std::lock_guard<std::mutex> hold(cache.lock);
    std::weak_ptr<Face>& slot = cache.faces[key];
    if (std::shared_ptr<Face> open = slot.lock()) {
        return open;
    }
    if (!cache.library) {
        if (cache.libraryFailed || FT_Init_FreeType(&cache.library) != 0) {
            cache.library = nullptr;
            cache.libraryFailed = true;
            return nullptr;
        }
    }
    FT_Face face = nullptr;
    if (FT_New_Face(cache.library, file.c_str(), index, &face) != 0) {
        return nullptr;
    }
    // Closes the face on the ways out below; the lock is held, so not through ~Face.
    auto closeFace = [&] {
        FT_Done_Face(face);
        return nullptr;
    };
    // The cell spans the font's Windows ascent and descent when it has them, else its own.
    long asc = face->ascender;
    long desc = -face->descender;
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    if (asc + desc <= 0 || face->units_per_EM == 0) {
        return closeFace();
    }
    const double emPixels = static_cast<double>(cellHeight) * face->units_per_EM /
                            static_cast<double>(asc + desc);
    const auto size26 = static_cast<FT_F26Dot6>(std::lround(emPixels * 64.0));
    if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size26, 1), 72, 72) != 0) {
        return closeFace();
    }
    auto opened = std::make_shared<Face>();
    opened->face = face;
    opened->cellHeight = cellHeight;
    opened->ascent = static_cast<int>(std::lround(static_cast<double>(asc) * emPixels /
                                                  face->units_per_EM));
    opened->styledBold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    slot = opened;
    return opened;
}

GlyphFont::GlyphFont(std::shared_ptr<Face> face, bool antialias, bool bold)
    : m_face(std::move(face)), m_antialias(antialias), m_bold(bold) {}
GlyphFont::~GlyphFont() = default;

std::unique_ptr<GlyphFont> GlyphFont::Open(const std::string& family, int cellHeight, int weight,
                                           bool antialias) {
    if (cellHeight <= 0) {
        return nullptr;
    }
    const std::string asked = MapFamily(family);
    FaceFile found;
    if (!FindFace(asked, &found)) {
        return nullptr;
    }
    std::shared_ptr<Face> face = OpenFace(found.file, found.index, cellHeight);
    if (!face) {
        return nullptr;
    }
    const bool bold = weight >= 600 && !face->styledBold;
    std::unique_ptr<GlyphFont> font(new GlyphFont(std::move(face), antialias, bold));
    font->m_family = found.families.empty() ? std::string() : found.families.front();
    // fontconfig answers every family with some face; only one that bears the name is the
    // family asked for.
    font->m_isFamilyAskedFor =
        asked.empty() ||
        std::any_of(found.families.begin(), found.families.end(), [&](const std::string& name) {
            return strcasecmp(name.c_str(), asked.c_str()) == 0;
        });
    return font;
}

bool GlyphFont::SharesFaceWith(const GlyphFont& other) const { return m_face == other.m_face; }

bool GlyphFont::Load(char32_t code) {
    Face& f = *m_face;
    if (f.loaded && f.loadedCode == code && f.loadedAntialias == m_antialias &&
        f.loadedBold == m_bold) {
        return true;
    }
    f.loaded = false;
    const FT_UInt index = FT_Get_Char_Index(f.face, code);
    const FT_Int32 flags = m_antialias ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_MONO;
    if (FT_Load_Glyph(f.face, index, flags) != 0) {
        return false;
    }
    if (m_bold) {
        FT_GlyphSlot_Embolden(f.face->glyph);
    }
    f.loadedCode = code;
    f.loadedAntialias = m_antialias;
    f.loadedBold = m_bold;
    f.loaded = true;
    return true;
}

bool GlyphFont::Measure(char32_t code, int* cx, int* cy) {
    std::lock_guard<std::mutex> hold(m_face->lock);
    if (!Load(code)) {
        return false;
    }
    *cx = static_cast<int>((m_face->face->glyph->advance.x + 32) >> 6);
    *cy = m_face->cellHeight;
    return true;
}

bool GlyphFont::Draw(char32_t code, int x, int y, std::uint8_t* canvas, int width, int height,
                     int stride) {
    std::lock_guard<std::mutex> hold(m_face->lock);
    if (!Load(code)) {
        return false;
    }
    FT_GlyphSlot slot = m_face->face->glyph;
    if (FT_Render_Glyph(slot, m_antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) {
        return false;
    }
    const FT_Bitmap& bm = slot->bitmap;
    const int left = x + slot->bitmap_left;
    const int top = y + m_face->ascent - slot->bitmap_top;
    for (unsigned row = 0; row < bm.rows; ++row) {
        const int py = top + static_cast<int>(row);
        if (py < 0 || py >= height) {
            continue;
        }
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
            const int px = left + static_cast<int>(col);
            if (px < 0 || px >= width) {
                continue;
            }
            std::uint8_t v = 0;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                v = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
            } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
                v = src[col];
            }
            std::uint8_t& dst = canvas[static_cast<std::ptrdiff_t>(py) * stride + px];
            dst = std::max(dst, v);
        }
    }
    return true;
}

bool GlyphFont::AddFontFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    // A family may now find the added font.
    MatchCache().clear();
    return FcInit() &&
           FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str()));
}

bool GlyphFont::AddFontData(const void* data, std::size_t size) {
    const int fd = memfd_create("kst-font", MFD_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!AddFontFile("/proc/self/fd/" + std::to_string(fd))) {
        close(fd);
        return false;
    }
    return true;
}

} // namespace port::font
