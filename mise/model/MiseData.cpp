/*
 * Turns a stored scene record into linked layers and resources and back, copies whole documents,
 * and loads, releases and restores the content of their resources. Loading reads flat lists first
 * and joins them by id afterwards, and cloning joins its copies in the same way. Saving writes in
 * the order that loading reads, and holds external scripts back until the record is complete.
 * External scripts take part only when scriptBasePath was set beforehand, and baseDirectory
 * carries over from loading resources to restoring them.
 */
#include "mise/model/MiseData.h"

#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/io/IFileIO.h"
#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"
#include "platform/files/DiskPath.h"
#include "platform/files/GameFolder.h"
#include "platform/files/ReplaceFileContents.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>

namespace Mise {
namespace {

// Gives the float with exactly these bits, with no rounding from a decimal literal: 0x3F800000
// would be 1.0, and 0x3F7FFFFF is the float just below it.
float FromBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

using StreamPtr = std::unique_ptr<IFileIO>;

// A layer's name makes part of a file name: one that could name another folder is refused.
bool UsableInFileName(const std::string& name) {
    // With the base "scenes/menu", a layer "title" gives "scenes/menu.title.nut", while "../title"
    // is refused. Two dots in a row are refused anywhere, so "a..b" gets no file either.
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// The source of an external script file, replacing what the record held; nothing happens when
// the file is outside the game folder, does not open or cannot be read whole.
void ReadExternalScript(const std::string& path, Script& script) {
    const std::string inside = GameFolderPath({}, path);
    if (inside.empty()) return;
    StreamPtr io(OpenFileReader(inside.c_str()));
    if (!io) return;
    const std::int64_t size = io->GetSize();
    // SetSource takes the length as an int, so a size that would not fit is refused before
    // anything is allocated.
    if (size < 0 || size >= std::int64_t(INT32_MAX)) return;
    std::string text;
    if (size > 0 && !io->ReadText(std::uint32_t(size), text, IFileIO::EmptyText::Succeed)) return;
    // An empty file gets here too and empties the source; only the early returns keep what the
    // record held.
    script.SetSource(text.data(), int(text.size()));
    script.ClearChanged();
}

// The script's source as the content of an external file, to be written once the whole record
// is; nothing for an empty source or a path outside the game folder.
void AddExternalScript(const std::string& path, const Script& script,
                       MiseData::ScriptFiles& files) {
    std::string text;
    // With no text to write, an external file already on disk stays as it is.
    if (script.GetSource(text) != 0 || text.empty()) return;
    const std::string inside = GameFolderPath({}, path);
    if (inside.empty() ||
        !VL4::IsInsideGameFolder(VL4::ToDiskPath(inside).Bytes(), VL4::GameFolderUse::Contents))
        return;
    files.emplace_back(inside, std::move(text));
}

// True when making parent the parent of layer would close a loop.
bool WouldLoop(const Layer* layer, const Layer* parent) {
    // Walks up from parent. Meeting layer means a loop: if A already hangs under B, giving B the
    // parent A goes from A to B and returns true, and a layer naming itself is caught at the first
    // step. The set ends the walk should the chain above already run in a circle, which also
    // counts as a loop.
    std::set<const Layer*> seen;
    for (LayerPtr hold; parent && seen.insert(parent).second;) {
        if (parent == layer) return true;
        // The old hold keeps the current layer alive until its own parent link has been locked.
        hold = parent->parent.lock();
        parent = hold.get();
    }
    return parent != nullptr;
}

// The documents whose resources this thread is loading, outermost first, by game-folder path
// without extension.
thread_local std::vector<std::string> t_loadingResources;

// Keeps a path on this thread's list for the length of a scope, so that every way out of the load
// takes it off again. An empty path is not entered, and marked remembers that, so the destructor
// does not pop an outer document's entry. A copy would pop twice, hence none can be made.
struct LoadingMark {
    explicit LoadingMark(std::string basePath) : marked(!basePath.empty()) {
        if (marked) t_loadingResources.push_back(std::move(basePath));
    }
    ~LoadingMark() {
        if (marked) t_loadingResources.pop_back();
    }
    LoadingMark(const LoadingMark&) = delete;
    LoadingMark& operator=(const LoadingMark&) = delete;
    bool marked;
};

// Recognises the class by its binder's name; a missing layout or binder counts as no.
bool IsSpriteLayout(LayerLayout* layout) {
    IPropertyBinder* binder = layout ? layout->GetBinder() : nullptr;
    return binder && binder->GetName() == Names::SpriteLayout.name;
}

} // namespace

// Sets only the elements that are not zero; the rest keep the zeros of their member initializers.
MiseData::MiseData() {
    view[0] = view[5] = FromBits(0x3F7FFFFFu);
    view[10] = 1.0f;
    view[14] = -1445.0f;
    view[15] = 1.0f;
    projection[0] = FromBits(0x3FC12317u);
    projection[5] = FromBits(0x401A8279u);
    projection[10] = projection[11] = -1.0f;
}

// ReleaseSelf runs while the list still holds its pointer, so an object cannot vanish in the
// middle of its own call; clearing the list then drops that pointer.
MiseData::~MiseData() {
    for (const LayerPtr& layer : layers)
        if (layer) layer->ReleaseSelf();
    layers.clear();
    for (const ResourcePtr& resource : resources)
        if (resource) resource->ReleaseSelf();
    resources.clear();
}

// Built once, at the first call. Members that are not added here, such as baseDirectory, view and
// includeDebugLayers, are no part of the binder's values.
Binder<MiseData>& MiseData::StaticBinder() {
    static Binder<MiseData> binder(
        std::string(Names::MiseData.name), Names::MiseData.Alias(), [](TMemBinder<MiseData>& t) {
            t.AddValue("resolutionMs", &MiseData::resolutionMs);
            t.AddValue("screenWidth", &MiseData::screenWidth);
            t.AddValue("screenHeight", &MiseData::screenHeight);
            t.AddValue("stName", &MiseData::stName);
            t.AddValue("offsetX", &MiseData::offsetX);
            t.AddValue("offsetY", &MiseData::offsetY);
            t.AddValue("marginLeft", &MiseData::marginLeft);
            t.AddValue("marginTop", &MiseData::marginTop);
            t.AddValue("marginRight", &MiseData::marginRight);
            t.AddValue("marginBottom", &MiseData::marginBottom);
            t.AddValue("visible", &MiseData::visible);
            t.AddValue("templateLayerID", &MiseData::templateLayerID);
            t.AddValue("loop", &MiseData::loop);
            t.AddValue("canvasR", &MiseData::canvasR);
            t.AddValue("canvasG", &MiseData::canvasG);
            t.AddValue("canvasB", &MiseData::canvasB);
            t.AddValue("canvasA", &MiseData::canvasA);
            t.AddValue("autostart", &MiseData::autostart);
            t.AddValue("use_external_script", &MiseData::use_external_script);
        });
    return binder;
}

std::string MiseData::ScriptBasePath(std::string_view path) {
    std::string base(path);
    std::replace(base.begin(), base.end(), '\\', '/');
    const std::size_t dot = base.rfind('.');
    const std::size_t slash = base.rfind('/');
    // A dot counts only in the last step: "scenes\menu.mse" becomes "scenes/menu", but in
    // "a.b/menu" the dot at 1 lies before the slash at 3 and the path stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    return base;
}

bool MiseData::LoadFromFile(const char* path, bool withDebugLayers) {
    if (!path) return false;
    // Set before Load, which builds the script file names from it. Both paths stay set even when
    // the file does not open.
    scriptBasePath = ScriptBasePath(path);
    filePath = path;
    StreamPtr io(OpenFileReader(path));
    if (!io) return false;
    std::uint32_t magic = 0, version = 0, header = 0;
    if (!ReadU32(io.get(), magic) || magic != FileMagic) return false;
    if (!ReadU32(io.get(), version) || version != 1) return false;
    // The header's length comes first and its bytes are passed over unread: with a length of 8,
    // the record starts at byte 20, after three u32 values and the block.
    if (!ReadU32(io.get(), header) || !SkipBytes(io.get(), header)) return false;
    includeDebugLayers = withDebugLayers;
    const bool loaded = Load(io.get(), int(version));
    io->Close();
    return loaded;
}

bool MiseData::ExternalScripts() const {
    return use_external_script && !scriptBasePath.empty();
}

// Appends to the lists without clearing them, so it needs a fresh object. On failure, what was
// read so far stays in the document until it is destroyed.
bool MiseData::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    // The settings have to come first, since use_external_script is among them and decides whether
    // script files are read below.
    if (!StaticBinder().LoadRecord(this, io)) return false;
    if (!script.Load(io, version)) return false;
    if (ExternalScripts()) ReadExternalScript(scriptBasePath + ".global.nut", script);

    std::uint32_t count = 0;
    if (!ReadCount(io, count, MinChildBytes)) return false;
    std::map<std::int32_t, Layer*> byID;
    std::set<std::int32_t> dropped;
    for (std::uint32_t i = 0; i < count; ++i) {
        SerializablePtr object = ReadObject(io, version);
        if (!object) return false;
        Layer* layer = QueryAs<Layer>(object.get());
        if (!layer) continue; // let go with object
        // From here the unique pointer no longer deletes the layer. It lives by its own count, and
        // held keeps it alive to the end of this round even if ReleaseSelf is called.
        object.release();
        LayerPtr held = layer->Self();
        if (ExternalScripts() && UsableInFileName(layer->stName))
            ReadExternalScript(scriptBasePath + "." + layer->stName + ".nut", layer->script);
        layer->owner = this;
        ReplaceReservedLayout(*layer);
        // Dropping passes down by id: if layer 5 is debug-only, layer 7 under it is dropped and so
        // is 9 under 7, provided each follows its parent in the file. A child stored ahead of its
        // debug parent is kept.
        const bool debugBranch =
            layer->debugOnly || (layer->parentID >= 0 && dropped.count(layer->parentID));
        if (!includeDebugLayers && debugBranch) {
            dropped.insert(layer->layerID);
            layer->ReleaseSelf();
            continue;
        }
        layers.push_back(held);
        // The first layer with an id keeps it; a later duplicate stays in the list, but children
        // attach to the first.
        byID.try_emplace(layer->layerID, layer);
    }
    // A second pass, because a parent may be stored after its child. A negative parentID means top
    // level, and an unknown one leaves the layer unattached.
    for (const LayerPtr& layer : layers) {
        if (layer->parentID < 0) continue;
        auto parent = byID.find(layer->parentID);
        if (parent == byID.end() || WouldLoop(layer.get(), parent->second)) continue;
        layer->SetParent(parent->second);
    }

    if (!ReadCount(io, count, MinChildBytes)) return false;
    std::map<std::int32_t, ResourcePtr> resourceByID;
    for (std::uint32_t i = 0; i < count; ++i) {
        SerializablePtr object = ReadObject(io, version);
        if (!object) return false;
        auto* resource = dynamic_cast<Resource*>(object.get());
        if (!resource) continue;
        object.release();
        resources.push_back(resource->Self());
        resourceByID.try_emplace(resource->resourceID, resources.back());
    }
    // Resources follow the layers in the record, so links can be made only now. A layer whose
    // resourceID matches nothing gets no resource here.
    for (const LayerPtr& layer : layers) {
        auto linked = resourceByID.find(layer->resourceID);
        if (linked != resourceByID.end()) layer->SetResource(linked->second);
    }
    return true;
}

void MiseData::ReplaceReservedLayout(Layer& layer) {
    if (layer.keyFrames.empty()) return;
    // A reference into the key frame, so the assignment below replaces the stored layout itself.
    LayoutPtr& layout = layer.keyFrames.front()->layout;
    IPropertyBinder* binder = layout ? layout->GetBinder() : nullptr;
    if (!binder || binder->GetName() != Names::ReservedLayout.name) return;
    LayoutPtr named = CreateLayoutByName(layer.stName);
    if (!named) return;
    layout = named;
    layout->SetLayer(layer.Self());
}

bool MiseData::Save(IFileIO* io) {
    ScriptFiles files;
    return SaveRecord(io, files) && WriteScriptFiles(files);
}

// Must write in the order Load reads: settings, script, layer count, layers, resource count,
// resources. Script texts are only gathered in files, so a record that fails has replaced no
// script file.
bool MiseData::SaveRecord(IFileIO* io, ScriptFiles& files) {
    if (!io) return false;
    bool written = false;
    if (!StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    if (!script.Save(io)) return false;
    if (ExternalScripts()) AddExternalScript(scriptBasePath + ".global.nut", script, files);

    if (layers.size() > UINT32_MAX || !WriteU32(io, std::uint32_t(layers.size()))) return false;
    for (const LayerPtr& layer : layers) {
        bool saved = false;
        if (!WriteObject(io, Layer::StaticBinder(), *layer, &saved) || !saved) return false;
        if (ExternalScripts() && UsableInFileName(layer->stName))
            AddExternalScript(scriptBasePath + "." + layer->stName + ".nut", layer->script, files);
    }
    if (resources.size() > UINT32_MAX || !WriteU32(io, std::uint32_t(resources.size())))
        return false;
    for (const ResourcePtr& resource : resources) {
        IPropertyBinder* binder = resource->GetBinder();
        bool saved = false;
        if (!binder || !WriteObject(io, *binder, *resource, &saved) || !saved) return false;
    }
    return true;
}

bool MiseData::LoadResources(const char* baseDir, bool deferred) {
    if (baseDir) baseDirectory = baseDir;
    if (deferred) {
        loadPending = true;
        return true;
    }
    // Cleared before loading, so a load that fails is not run again as pending by
    // RestoreResources.
    loadPending = false;
    // Lasts until the function returns, so a nested document opened by one of these resources can
    // be checked with LoadingResourcesOf.
    LoadingMark mark(GameFolderPath({}, scriptBasePath));
    bool loaded = true;
    for (const ResourcePtr& resource : resources)
        loaded = resource->LoadContent(baseDirectory) && loaded;
    for (const LayerPtr& layer : layers)
        for (const auto& key : layer->keyFrames)
            if (IsSpriteLayout(key->layout.get())) key->layout->Update();
    return loaded;
}

bool MiseData::LoadingResourcesOf(std::string_view basePath) {
    // Compares the text exactly, so basePath has to be in the form GameFolderPath returns.
    return std::find(t_loadingResources.begin(), t_loadingResources.end(), basePath) !=
           t_loadingResources.end();
}

bool MiseData::ReleaseResources() {
    if (resourcesReleased) return false;
    // Set before the work, so a release that partly failed still counts as done and can be
    // followed by RestoreResources.
    resourcesReleased = true;
    bool released = true;
    for (const ResourcePtr& resource : resources)
        released = resource->ReleaseContent() && released;
    return released;
}

bool MiseData::RestoreResources() {
    // A deferred load goes first; the null directory makes it use the one remembered when it was
    // deferred.
    if (loadPending) return LoadResources(nullptr, false);
    if (!resourcesReleased) return false;
    resourcesReleased = false;
    bool restored = true;
    for (const ResourcePtr& resource : resources)
        restored = resource->RestoreContent(baseDirectory) && restored;
    return restored;
}

bool MiseData::WriteScriptFiles(const ScriptFiles& files) {
    bool written = true;
    for (const auto& [path, text] : files)
        written = VL4::ReplaceFileContents(path, text.data(), text.size()) && written;
    return written;
}

bool MiseData::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<MiseData, BaseSerializable>(this, type, out);
}

std::unique_ptr<MiseData> MiseData::Clone() {
    std::unique_ptr<MiseData> copy(new (std::nothrow) MiseData());
    if (!copy) return nullptr;
    copy->resolutionMs = resolutionMs;
    copy->screenWidth = screenWidth;
    copy->screenHeight = screenHeight;
    copy->stName = stName;
    copy->filePath = filePath;
    copy->offsetX = offsetX;
    copy->offsetY = offsetY;
    copy->marginLeft = marginLeft;
    copy->marginTop = marginTop;
    copy->marginRight = marginRight;
    copy->marginBottom = marginBottom;
    copy->visible = visible;
    copy->loop = loop;
    copy->canvasR = canvasR;
    copy->canvasG = canvasG;
    copy->canvasB = canvasB;
    copy->canvasA = canvasA;
    // A compiled document script stays compiled: its copy runs as it does.
    copy->script = script;

    std::map<std::int32_t, ResourcePtr> resourceByID;
    for (const ResourcePtr& resource : resources) {
        if (!resource) continue;
        ResourcePtr clone = resource->Clone();
        // Returning early destroys copy, whose destructor lets go of the clones already added.
        if (!clone) return nullptr;
        copy->resources.push_back(clone);
        resourceByID.try_emplace(clone->resourceID, clone);
    }
    std::map<std::int32_t, Layer*> layerByID;
    for (const LayerPtr& layer : layers) {
        if (!layer) continue;
        LayerPtr clone = layer->Clone();
        if (!clone) return nullptr;
        clone->parentID = layer->parentID;
        clone->owner = copy.get();
        copy->layers.push_back(clone);
        layerByID.try_emplace(clone->layerID, clone.get());
    }
    // Links each clone to other clones, never to the originals, by the same first-id-wins rule as
    // Load. Children are added in layer list order.
    for (const LayerPtr& layer : copy->layers) {
        auto linked = resourceByID.find(layer->resourceID);
        if (linked != resourceByID.end()) layer->SetResource(linked->second);
        if (layer->parentID < 0) continue;
        auto parent = layerByID.find(layer->parentID);
        if (parent == layerByID.end() || WouldLoop(layer.get(), parent->second)) continue;
        layer->parent = parent->second->Self();
        parent->second->children.push_back(layer);
    }
    return copy;
}

} // namespace Mise
