#pragma once
// The descriptor of a texture file: which picture a resource shows, the texture loaded from it
// (or made in place of it), and the texture turned into text and back.
#include "mise/binder/Binder.h"
#include "mise/graphics/IGraphics.h"
#include "mise/model/ResourceInfo.h"

#include <string>
#include <vector>

namespace Mise {

class TextureResourceInfo final : public ResourceInfo {
public:
    static Binder<TextureResourceInfo>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(IFileIO* io) override { return SaveInfo(this, io); }
    bool Load(IFileIO* io, int) override { return LoadInfo(this, io); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }

    // Loads the first of FileCandidates(baseDir) that gives a texture. The stored path is
    // left as it is.
    bool LoadResource(const char* baseDir, bool reload) override;
    // Lets go of this descriptor's hold on the texture; others sharing it keep it. False when
    // none was held.
    bool ReleaseResource() override;

    // The files a load tries, in order: the named file, then the name with its extension
    // replaced by ".dds", ".png" and ".bmp", then without extension. A name directly in the
    // base directory keeps its extension under the replacements. Paths inside the game folder,
    // an absolute stored path taken into it (StoredNameInGameFolder); none for a path that maps
    // to nothing there.
    std::vector<std::string> FileCandidates(const char* baseDir) const;
    // Says, naming the file, why no candidate gave a texture: what (such as "the picture
    // of ...") lies outside the game folder, is not a picture that can be read, or cannot be
    // opened.
    void ReportUnloaded(const char* baseDir, const std::string& what) const;

    // A managed texture of one level; the stored path is emptied.
    bool CreateTexture(int width, int height, int format);
    // "width,height,format," and the top level's locked rows in Base64, padding included;
    // empty without a texture or when it cannot be locked.
    std::string DumpBase64();
    // Makes a texture from such a text. False for a text without three commas; true otherwise,
    // also when no texture could be made.
    bool RestoreBase64(const char* text);

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

    TexturePtr texture;
    int width = 0;
    int height = 0;
    int format = 0;
};

} // namespace Mise
