#pragma once
// The resource that holds one picture: what sprite layouts, blits and bitmap fonts draw. It
// names its image file, keeps the image's size and a source rectangle within it, and loads the
// texture through its descriptor. Render targets, nested documents and bitmap fonts are image
// resources too.
#include "mise/resource/ResourceKind.h"
#include "mise/resource/TextureResourceInfo.h"

#include <cstdint>
#include <string>

namespace Mise {

class ImageResource : public ResourceKind<ImageResource> {
public:
    ImageResource();
    ~ImageResource() override;

    static Binder<ImageResource>& StaticBinder();
    // While the source follows the image, its size is stored as -1.0 (the fields keep theirs).
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // A copy that shares the texture with this one.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return stTextureName; }

    // LoadTexture; a picture the document names that does not load is named on stderr.
    bool LoadContent(const std::string& baseDir) override;
    bool ReleaseContent() override { return ReleaseTexture(); }
    bool RestoreContent(const std::string& baseDir) override {
        return LoadTexture(baseDir.c_str());
    }

    // Reloads stTextureName through the descriptor. A failure lets go of this resource's hold on
    // its texture only: a clone that fails leaves its source's texture as it was.
    bool LoadTexture(const char* baseDir);
    // Drops the drawable texture; the descriptor keeps its own.
    bool ReleaseTexture();
    // fileFormat is a D3DXIMAGE_FILEFORMAT; only files inside the game folder are written.
    bool SaveTexture(const char* path, int fileFormat);
    std::string DumpBase64() { return info.DumpBase64(); }
    bool RestoreBase64(const char* text);

    std::string stTextureName;
    TextureResourceInfo info;
    TexturePtr texture;
    std::int32_t image_width = 256;
    std::int32_t image_height = 256;
    float src_x = 0.0f, src_y = 0.0f, src_width = 0.0f, src_height = 0.0f;
    // Not read from a record yet.
    bool neverLoaded = true;
    // The picture named was asked of a device and did not load (and was said): the image size
    // is then the document's guess, not the picture's.
    bool pictureMissing = false;
    // The source rectangle becomes the whole image at every texture load.
    bool sourceFollowsImage = true;

protected:
    // The stored values, for kinds that store the same table.
    template <class Kind> static void RegisterImageValues(TMemBinder<Kind>& t);
    // Every image-resource field, the texture cells shared.
    void CopyImageValues(ImageResource& to) const;
    // The whole image as the source rectangle.
    void SourceFromImage();
    // Writes the record of kind with the source size stored as -1.0 while it follows the image.
    template <class Kind> bool SaveRecordOf(Binder<Kind>& binder, IFileIO* io);

private:
    // Says on stderr why the picture named by stTextureName did not load.
    void ReportUnloadedPicture(const char* baseDir) const;
};

template <class Kind> bool ImageResource::SaveRecordOf(Binder<Kind>& binder, IFileIO* io) {
    if (!io) return false;
    const float width = src_width, height = src_height;
    if (sourceFollowsImage) src_width = src_height = -1.0f;
    bool written = false;
    const bool flagged = binder.SaveRecord(static_cast<Kind*>(this), io, &written);
    src_width = width;
    src_height = height;
    return flagged && written;
}

template <class Kind> void ImageResource::RegisterImageValues(TMemBinder<Kind>& t) {
    t.AddValue("resourceID", &Resource::resourceID);
    t.AddValue("stName", &Resource::stName);
    t.AddValue("stTextureName", &ImageResource::stTextureName);
    t.AddValue("image_width", &ImageResource::image_width);
    t.AddValue("image_height", &ImageResource::image_height);
    t.AddValue("src_x", &ImageResource::src_x);
    t.AddValue("src_y", &ImageResource::src_y);
    t.AddValue("src_width", &ImageResource::src_width);
    t.AddValue("src_height", &ImageResource::src_height);
}

} // namespace Mise
