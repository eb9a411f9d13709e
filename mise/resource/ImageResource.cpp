/*
 * Keeps a document's picture: its stored values, the texture obtained through info, and the
 * rectangle of the picture to draw. Loading the record brings in values only; the texture comes
 * afterwards from LoadContent or LoadTexture, or from Base64 text. The flags neverLoaded and
 * sourceFollowsImage carry over to LoadTexture and decide whether the rectangle is reset to the
 * whole picture. A third flag, pictureMissing, notes that a named picture failed to load although
 * a graphics device was present.
 */
#include "mise/resource/ImageResource.h"

#include "mise/binder/FlexibleClass.h"
#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"

#include <new>

namespace Mise {

ImageResource::ImageResource() = default;

ImageResource::~ImageResource() = default;

// RegisterImageValues is a template over the resource type, so a derived kind can put the same
// values in its own binder.
Binder<ImageResource>& ImageResource::StaticBinder() {
    static Binder<ImageResource> binder(std::string(Names::ImageResource.name),
                                        Names::ImageResource.Alias(),
                                        &RegisterImageValues<ImageResource>);
    return binder;
}

bool ImageResource::Save(IFileIO* io) {
    return SaveRecordOf(StaticBinder(), io);
}

bool ImageResource::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    // A stored width and height of -1 together mean the picture's own size, which is unknown until
    // the texture loads. One of them alone does not count. The exact comparison works because -1
    // has an exact float form.
    sourceFollowsImage = src_width == -1.0f && src_height == -1.0f;
    // If this stayed set, LoadTexture would replace the source rectangle just read from the
    // record.
    neverLoaded = false;
    return true;
}

// The script names stTextureName and st_texture_path are bound to the same member, so a change
// through one is seen through the other. A null machine gives E_INVALIDARG, and a binding error
// gives E_FAIL.
HRESULT ImageResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<ImageResource, SqratEx::MiseResourceAllocator<ImageResource>>(
            vm, "Mise::ImageResource")
            .Doc("a picture of a document, from an image file of the packages")
            .Func("LoadTexture", ScriptMember<ImageResource>(&ImageResource::LoadTexture),
                  "(folder) reads stTextureName again; false when it cannot")
            .Func("SaveTexture", ScriptMember<ImageResource>(&ImageResource::SaveTexture),
                  "(path, format) writes the picture to a file inside the game folder (0 BMP, 1 "
                  "JPEG, 3 PNG); false when it cannot, said on stderr with the file and why")
            .Func("DumpBase64", ScriptMember<ImageResource>(&ImageResource::DumpBase64),
                  "the picture file's bytes as Base64 text")
            .Func("RestoreBase64", ScriptMember<ImageResource>(&ImageResource::RestoreBase64),
                  "(text) the picture from Base64 text of an image file")
            .Var("resourceID", ScriptMember<ImageResource>(&Resource::resourceID),
                 "its id in the document")
            .Var("stName", ScriptMember<ImageResource>(&Resource::stName), "its name")
            .Var("image_width", ScriptMember<ImageResource>(&ImageResource::image_width),
                 "the picture's width")
            .Var("image_height", ScriptMember<ImageResource>(&ImageResource::image_height),
                 "the picture's height")
            .Var("src_x", ScriptMember<ImageResource>(&ImageResource::src_x),
                 "the left of the part drawn")
            .Var("src_y", ScriptMember<ImageResource>(&ImageResource::src_y),
                 "the top of the part drawn")
            .Var("src_width", ScriptMember<ImageResource>(&ImageResource::src_width),
                 "the width of the part drawn (0: all)")
            .Var("src_height", ScriptMember<ImageResource>(&ImageResource::src_height),
                 "the height of the part drawn (0: all)")
            .Var("stTextureName", ScriptMember<ImageResource>(&ImageResource::stTextureName),
                 "the image file's path")
            .Var("st_texture_path", ScriptMember<ImageResource>(&ImageResource::stTextureName),
                 "another name of stTextureName");
    } catch (const Sqrat::Exception&) {
        return port::d3d9::E_FAIL;
    }
    return 0;
}

// Derived kinds use this for their own Clone as well, so a new image field has to be added here to
// survive copying. The flags are copied too, so that a clone treats its next LoadTexture as this
// resource would.
void ImageResource::CopyImageValues(ImageResource& to) const {
    CopyResourceValues(to);
    to.stTextureName = stTextureName;
    to.info = info;
    to.texture = texture;
    to.image_width = image_width;
    to.image_height = image_height;
    to.src_x = src_x;
    to.src_y = src_y;
    to.src_width = src_width;
    to.src_height = src_height;
    to.neverLoaded = neverLoaded;
    to.pictureMissing = pictureMissing;
    to.sourceFollowsImage = sourceFollowsImage;
}

ResourcePtr ImageResource::Clone() {
    auto* copy = new (std::nothrow) ImageResource();
    if (!copy) return nullptr;
    CopyImageValues(*copy);
    return copy->Self();
}

// Selects the whole picture: an image of 256 by 128 gives the rectangle 0, 0, 256, 128. The image
// sizes must be set first.
void ImageResource::SourceFromImage() {
    src_x = src_y = 0.0f;
    src_width = float(image_width);
    src_height = float(image_height);
}

bool ImageResource::LoadTexture(const char* baseDir) {
    // Without a name nothing is touched, and a texture already held stays.
    if (stTextureName.empty()) return false;
    // The descriptor loads from its own path, so a name changed since the last load has to be
    // handed over first.
    info.stFilePath = stTextureName;
    if (!info.LoadResource(baseDir, true)) {
        // A fresh holder: the cell may be shared with the resource this one was cloned from.
        texture = TexturePtr();
        return false;
    }
    texture = info.texture;
    // A load can succeed and still give no texture; the image sizes and the source rectangle then
    // keep their earlier values.
    if (!texture) return false;
    pictureMissing = false;
    image_width = texture.imageWidth;
    image_height = texture.imageHeight;
    // Neither flag is cleared here, so reloading a picture of another size moves the rectangle
    // with it. A record with -1 by -1 and a picture of 64 by 32 ends up with 0, 0, 64, 32. When
    // both flags are false, the stored rectangle stays.
    if (neverLoaded || sourceFollowsImage) SourceFromImage();
    return true;
}

bool ImageResource::LoadContent(const std::string& baseDir) {
    if (LoadTexture(baseDir.c_str())) return true;
    // Without a device the file could not have been loaded anyway, so the picture is not marked
    // missing.
    pictureMissing = !stTextureName.empty() && *GetGraphicsInstancePtr();
    ReportUnloadedPicture(baseDir.c_str());
    return false;
}

void ImageResource::ReportUnloadedPicture(const char* baseDir) const {
    // Without a picture named, or without a device to load one, nothing was asked of the file.
    if (stTextureName.empty() || !*GetGraphicsInstancePtr()) return;
    info.ReportUnloaded(baseDir, "the picture of the document resource \"" + stName + "\"");
}

bool ImageResource::ReleaseTexture() {
    // Replacing the holder, rather than emptying the cell it shares, leaves the picture of a clone
    // alone.
    texture = TexturePtr();
    return true;
}

bool ImageResource::SaveTexture(const char* path, int fileFormat) {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    // Without a graphics device the result is false; otherwise a result of 0 from the device means
    // success.
    return graphics && graphics->SaveTexture(path, texture, fileFormat) == 0;
}

// The texture and sizes are taken from info whether or not the restore succeeded, so the resource
// matches its descriptor in both cases. Unlike LoadTexture, this leaves the source rectangle and
// the flags as they are.
bool ImageResource::RestoreBase64(const char* text) {
    const bool restored = info.RestoreBase64(text);
    texture = info.texture;
    image_width = texture.imageWidth;
    image_height = texture.imageHeight;
    return restored;
}

} // namespace Mise
