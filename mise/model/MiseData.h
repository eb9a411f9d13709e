#pragma once
// The root of a scene document: canvas and playback settings, the document's script, every
// layer (top-level and nested, in file order) and every resource, and the view and projection
// the player draws it with. A document file is "MSE1", u32 version 1, a u32-long header block
// that is skipped, then this object's record.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "mise/model/Layer.h"
#include "mise/model/Resource.h"
#include "mise/model/Script.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Mise {

class MiseData final : public BaseSerializable {
public:
    MiseData();
    // Lets go of every layer and resource (their owner's counts).
    ~MiseData() override;
    MiseData(const MiseData&) = delete;
    MiseData& operator=(const MiseData&) = delete;

    // The first four bytes of a document file, "MSE1" read as a little-endian u32.
    static constexpr std::uint32_t FileMagic = 0x3145534Du;

    static Binder<MiseData>& StaticBinder();
    IPropertyBinder* GetBinder() { return &StaticBinder(); }

    // Reads a document file into this fresh object. Debug-only layers and their descendants
    // that follow them are dropped unless includeDebugLayers. A layer naming a parent that would
    // close a loop stays unattached.
    bool LoadFromFile(const char* path, bool includeDebugLayers);
    // The document file on a stream, as LoadFromFile reads it: the magic, version 1, an empty
    // header block and the record. False at the first write that fails.
    bool SaveFile(IFileIO* io);
    // Writes the document file at path, inside the game folder, with its external scripts
    // beside it (scriptBasePath becomes the path's). Every file is made whole under a new name
    // and then takes the place of the old one; the document is written last and only when
    // every part succeeded, so a failed save leaves the old document as it was.
    bool SaveToFile(const char* path);
    // False at the first write that fails, a layer's or resource's included. External scripts
    // are written, each file whole, only once the record is.
    bool Save(IFileIO* io) override;
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }

    // A deep copy with the same layers, key frames, parent and resource links; null when it
    // cannot be made. Its script is this one's, compiled or not.
    std::unique_ptr<MiseData> Clone();

    // Loads every resource's content from baseDir (null: the directory of the last call), then
    // lets each sprite layout take the sizes of the fresh images. Deferred, it only remembers
    // the directory and the next RestoreResources loads. False when any resource fails; the
    // others load all the same.
    bool LoadResources(const char* baseDir, bool deferred);
    // True while this thread loads the resources of the document whose game-folder path,
    // without extension, is basePath: a nested document naming it would nest itself.
    static bool LoadingResourcesOf(std::string_view basePath);
    // Lets go of the textures for a suspension; false when they were let go already.
    bool ReleaseResources();
    // Loads again what ReleaseResources let go, or runs a deferred load; false when there is
    // neither.
    bool RestoreResources();

    // The base of a document's external script files: its path with '/' separators and
    // without the extension of its last step.
    static std::string ScriptBasePath(std::string_view path);

    bool includeDebugLayers = false;
    std::int32_t resolutionMs = 16;
    std::int32_t screenWidth = 1280;
    std::int32_t screenHeight = 720;
    std::string stName = "newmise";
    std::string baseDirectory;
    std::int32_t marginLeft = 128, marginTop = 128, marginRight = 128, marginBottom = 128;
    float offsetX = 0.0f, offsetY = 0.0f;
    bool visible = true;
    bool loop = true;
    Mise::Script script;
    bool resourcesReleased = false;
    bool loadPending = false;
    std::int32_t canvasR = 255, canvasG = 255, canvasB = 255, canvasA = 255;
    bool autostart = false;
    bool use_external_script = false;
    // The document's path with '/' separators and without extension: the base name of its
    // external scripts.
    std::string scriptBasePath;
    // The file the document was read from, as it was named; empty for one read from a stream.
    // What is said of the document's content names it.
    std::string filePath;
    std::array<float, 16> view{};
    std::array<float, 16> projection{};
    std::vector<LayerPtr> layers;
    std::int32_t templateLayerID = -1;
    std::vector<ResourcePtr> resources;

    // External script files to write: game-folder path and content.
    using ScriptFiles = std::vector<std::pair<std::string, std::string>>;

private:
    // The record, with the external scripts it names gathered in files.
    bool SaveRecord(IFileIO* io, ScriptFiles& files);
    // Each file made whole and renamed over the old one; false when any fails.
    static bool WriteScriptFiles(const ScriptFiles& files);

    // Scripts come from files beside the document (named after scriptBasePath) as well as from
    // the record; only files inside the game folder are read or written, and only for layers
    // whose names cannot lead to another folder.
    bool ExternalScripts() const;
    // A layer whose first key frame holds a reserved layout gets the layout class registered
    // under the layer's name, when there is one.
    void ReplaceReservedLayout(Layer& layer);
};

} // namespace Mise
