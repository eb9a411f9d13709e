#include "mise/player/Player.h"

#include "mise/binder/LocalScript.h"
#include "mise/binder/TableEx.h"
#include "mise/graphics/IGraphics.h"
#include "mise/layout/StringLayout.h"
#include "mise/model/ClassNames.h"
#include "mise/model/DocumentReport.h"
#include "mise/model/LayerLayout.h"
#include "mise/resource/ImageResource.h"
#include "mise/resource/Physics2DWorldResource.h"
#include "mise/resource/RenderTarget.h"
#include "platform/files/FailureReport.h"
#include "port/os/Clock.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace Mise {
namespace {

using port::d3d9::E_FAIL;
using port::d3d9::E_INVALIDARG;

constexpr int DefaultResolutionMs = 16;

std::atomic<bool> g_suspendEnabled{true};
std::atomic<Player::Clock> g_clock{nullptr};

// The source documents being staged on this thread, outermost first: a document that is staged
// again inside its own staging (a nested document showing itself, directly or through others)
// is refused instead of recursing.
thread_local std::vector<const MiseData*> t_staging;

bool BeingStaged(const MiseData* document) {
    for (const MiseData* outer : t_staging) {
        if (outer == document) return true;
        // Nested documents are loaded again from their files: the same file is the same document.
        if (!document->scriptBasePath.empty() && outer->scriptBasePath == document->scriptBasePath)
            return true;
    }
    return false;
}

struct StagingMark {
    explicit StagingMark(const MiseData* document) { t_staging.push_back(document); }
    ~StagingMark() { t_staging.pop_back(); }
    StagingMark(const StagingMark&) = delete;
    StagingMark& operator=(const StagingMark&) = delete;
};


bool IsTable(const Sqrat::Object& object) {
    return object.GetType() == OT_TABLE;
}

// A weak reference to table, which keeps it no longer than others do.
Sqrat::Object WeakReferenceTo(const Sqrat::Object& table) {
    HSQUIRRELVM vm = table.GetVM();
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, table.GetObject());
    sq_weakref(vm, -1);
    Sqrat::Object weak = Sqrat::Object::FromStack(vm, -1);
    sq_settop(vm, top);
    return weak;
}

// Whether the table a weak reference refers to is still there and looks up in env the names it
// lacks.
bool LooksUpIn(const Sqrat::Object& weak, const Sqrat::Object& env) {
    if (weak.GetType() != OT_WEAKREF) return false;
    HSQUIRRELVM vm = weak.GetVM();
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, weak.GetObject());
    bool found = false;
    if (SQ_SUCCEEDED(sq_getweakrefval(vm, -1)) && sq_gettype(vm, -1) == OT_TABLE &&
        SQ_SUCCEEDED(sq_getdelegate(vm, -1))) {
        HSQOBJECT delegate;
        sq_getstackobj(vm, -1, &delegate);
        found = delegate._type == OT_TABLE &&
                delegate._unVal.pTable == env.GetObject()._unVal.pTable;
    }
    sq_settop(vm, top);
    return found;
}

// Runs code with self as `this`; a script error is thrown.
void RunWith(const Sqrat::Object& self, const char* code) {
    SqratEx::LocalScript script(self.GetVM());
    script.CompileString(code, "");
    script.Run(self);
}

} // namespace

Player::Player(MiseController* source) : m_source(source) {
    if (IGraphics* graphics = *GetGraphicsInstancePtr()) {
        m_deviceCallbacks = graphics->RegisterDeviceCallbacks([this] { m_shapeQueue.Clear(); },
                                                              [] {});
    }
}

Player::~Player() {
    // The loss handler may run on another thread: it goes before anything it touches.
    m_deviceCallbacks.reset();
    EndStage();
    DetachScriptEnv();
    m_instances.DetachAll();
    m_shapeQueue.Clear();
    m_boundTables.clear();
    m_environment.Release();
    m_pixelShaders.clear();
    m_focus.reset();
    m_released.clear();
    m_drawList.clear();
    m_stagedController.reset();
    m_stagedDocument.reset();
}

void Player::EnableSuspend(bool enable) {
    g_suspendEnabled.store(enable);
}

void Player::SetClock(Clock clock) {
    g_clock.store(clock);
}

std::uint32_t Player::Now() {
    Clock clock = g_clock.load();
    return clock ? clock() : port::os::MonotonicMilliseconds();
}

std::shared_ptr<void> Player::GraphicsLock() {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    return graphics ? graphics->Lock() : nullptr;
}

MiseData* Player::Source() const {
    return m_source ? m_source->GetDocument() : nullptr;
}

MiseController* Player::Current() const {
    if (m_staging && m_stagedController) return m_stagedController.get();
    return m_source;
}

int Player::Resolution() const {
    const MiseData* source = Source();
    // A frame of no length would divide by zero: such a document plays at the default rate.
    if (!source || source->resolutionMs <= 0) return DefaultResolutionMs;
    return source->resolutionMs;
}

// Staging.

std::string Player::WhyNotStaged(const MiseData* source) const {
    if (!m_stagingStep.empty())
        return "it was called from " + m_stagingStep +
               ", while the document is being staged; that staging goes on";
    if (m_staging) return "the document is staged already (EndStage ends a staging)";
    if (!m_vm || !IsTable(m_environment))
        return "the player has no script environment (it was detached, or never attached)";
    for (const char* name : {"global", "resource"})
        if (!IsTable(m_environment.GetSlot(name)))
            return std::string("the document's environment holds no table \"") + name +
                   "\" (a script replaced it)";
    if (BeingStaged(source))
        return "the document shows itself through its nested documents, and is not staged "
               "again inside its own staging";
    return {};
}

HRESULT Player::BeginStage(int time) {
    m_shapeQueue.Clear();
    std::lock_guard lock(m_lock);
    MiseData* source = Source();
    if (!source) return E_FAIL;
    source->RestoreResources();
    if (const std::string why = WhyNotStaged(source); !why.empty()) {
        ReportDocumentFault(source, "BeginStage fails: " + why);
        return E_FAIL;
    }
    StagingMark mark(source);
    HRESULT result = E_FAIL;
    try {
        result = Stage(time);
    } catch (const Sqrat::Exception&) {
        // A script error: the VM's error handler has said it, where the script raised it.
        result = E_FAIL;
    }
    m_stagingStep.clear();
    if (result < 0) UndoStage();
    return result;
}

HRESULT Player::Stage(int time) {
    MiseData& source = *Source();
    if (time >= 0) SetCurrentTime(time);

    m_stagedController.reset();
    m_stagedDocument = source.Clone();
    if (!m_stagedDocument) {
        ReportDocumentFault(&source, "BeginStage fails: there is not memory enough to copy the "
                                     "document for staging");
        return E_FAIL;
    }
    m_stagedController = std::make_unique<MiseController>(m_stagedDocument.get());
    BindDocumentProperties(m_stagedDocument.get());
    MiseData& staged = *m_stagedDocument;

    const Sqrat::Object resources = m_environment.GetSlot("resource");
    for (const ResourcePtr& resource : std::vector<ResourcePtr>(staged.resources)) {
        resource->AddToTable(resources, nullptr);
        resource->BeginStage(time);
    }
    // The tables an earlier stage bound and nobody has kept bound since no longer count.
    ForgetUnboundTables();
    for (const LayerPtr& layer : std::vector<LayerPtr>(staged.layers)) {
        if (layer->parentID >= 0) continue;
        m_stagingStep = "the script of the layer \"" + ConsoleText(layer->stName) + "\"";
        BindIntoEnvironment(*layer);
        if (!layer->keyFrames.empty() && layer->keyFrames.front()->layout)
            layer->keyFrames.front()->layout->BindScript();
    }

    m_staging = true;
    if (staged.script.GetLabel().empty()) staged.script.SetLabel(staged.stName);
    m_stagingStep = "the document's script";
    if (staged.script.Bind(m_environment.GetSlot("global")) < 0) return E_FAIL;
    m_stagingStep = "the document's Init";
    if (source.script.CallInit() < 0) return E_FAIL;
    for (const LayerPtr& layer : std::vector<LayerPtr>(staged.layers)) {
        m_stagingStep = "the Init of the layer \"" + ConsoleText(layer->stName) + "\"";
        if (layer->script.CallInit() < 0) return E_FAIL;
    }
    return 0;
}

void Player::UndoStage() {
    const bool staged = m_staging;
    m_staging = true;
    if (staged || m_stagedDocument) EndStage();
    m_staging = false;
    // Nothing of a failed stage stays to be drawn or played.
    m_drawList.clear();
    m_stagedController.reset();
    m_stagedDocument.reset();
}

HRESULT Player::EndStage() {
    if (!m_staging) return E_FAIL;
    m_staging = false;
    if (m_stagedDocument)
        for (const ResourcePtr& resource : std::vector<ResourcePtr>(m_stagedDocument->resources))
            resource->EndStage();
    // What scripts made for the stage goes with it; what the document's file made stays for
    // the staged copy, which the next stage replaces.
    if (m_stagedController && m_stagedDocument) {
        for (const std::weak_ptr<Resource>& weak : std::exchange(m_made, {})) {
            const ResourcePtr made = weak.lock();
            if (!made) continue;
            const auto& resources = m_stagedDocument->resources;
            const auto at = std::find(resources.begin(), resources.end(), made);
            if (at == resources.end()) continue;
            m_stagedController->DeleteResource(int(at - resources.begin()));
            GiveBack(*made);
        }
    }
    BindDocumentProperties(nullptr);
    m_shapeQueue.Clear();
    if (m_stagedDocument) {
        for (const LayerPtr& layer : std::vector<LayerPtr>(m_stagedDocument->layers))
            layer->UnbindScript();
        m_stagedDocument->script.Unbind();
    }
    return 0;
}

void Player::BindDocumentProperties(MiseData* d) {
    if (!d) {
        m_properties = DocumentProperties{};
        return;
    }
    m_properties = {&d->marginLeft,   &d->marginRight, &d->marginTop,    &d->marginBottom,
                    &d->offsetX,      &d->offsetY,     &d->visible,      &d->resolutionMs,
                    &d->screenWidth,  &d->screenHeight, &d->stName,      &d->templateLayerID};
}

// Time.

int Player::GetCurrentFrame() const {
    return m_currentTime / Resolution();
}

int Player::SetCurrentTime(int ms) {
    return SetCurrentFrame(ms / Resolution());
}

int Player::IncrementFrame() {
    const std::int64_t next = std::int64_t(m_currentTime) + Resolution();
    return SetCurrentTime(int(std::min<std::int64_t>(next, INT_MAX)));
}

int Player::SetCurrentFrame(int frame) {
    MiseController* controller = Current();
    MiseData* document = controller ? controller->GetDocument() : nullptr;
    if (!document) return 0;
    std::lock_guard lock(m_lock);
    frame = std::max(frame, 0);
    std::size_t ended = 0;
    const std::vector<LayerPtr> layers = document->layers;
    for (const LayerPtr& layer : layers) {
        // A layer a script made shows on at every frame; it keeps the document from no end.
        const bool lasting = !layer->keyFrames.empty() && layer->keyFrames.back()->lasting;
        if (layer->Seek(frame, document->resources) == 1 || lasting) ++ended;
    }
    const std::int64_t time = std::int64_t(Resolution()) * frame;
    m_currentTime = int(std::min<std::int64_t>(time, INT_MAX));
    if (layers.empty() || ended != layers.size()) return 0;
    if (!document->loop) return E_FAIL;
    return frame <= 0 ? 1 : SetCurrentFrame(0);
}

int Player::SleepTo(int ms) {
    m_sleepUntil = Now() + std::uint32_t(ms);
    m_sleeping = true;
    return int(m_sleepUntil);
}

// The per-frame step.

void Player::ClearStagedQueues() {
    if (!m_stagedDocument) return;
    for (const LayerPtr& layer : m_stagedDocument->layers) layer->GetShapeQueue().Clear();
}

HRESULT Player::Update() {
    if (m_suspended) {
        m_shapeQueue.Clear();
        ClearStagedQueues();
        return 0;
    }
    if (!IsStaging()) return E_FAIL;
    for (const LayerPtr& layer : m_stagedDocument->layers) {
        layer->GetShapeQueue().ClearCommitted();
        layer->GetShapeQueue().ClearPending();
    }
    m_shapeQueue.ClearCommitted();
    m_shapeQueue.ClearPending();

    if (m_release == Release::Redrawn) {
        std::shared_ptr<void> graphicsLock = GraphicsLock();
        std::lock_guard lock(m_lock);
        m_released.clear();
        m_release = Release::Idle;
    }
    // Wrapping comparison, as a tick counter is read; only while a sleep was asked for, so
    // that no reading of the clock means asleep by itself, and a sleep once over stays over.
    if (m_sleeping) {
        if (std::int32_t(Now() - m_sleepUntil) <= 0) return 0;
        m_sleeping = false;
    }

    m_stagedDocument->script.CallUpdate();
    // Scripts may add and delete layers meanwhile: the list is read afresh at each step.
    std::vector<std::pair<LayerPtr, ResourcePtr>> worldLayers;
    for (std::size_t i = 0; IsStaging() && i < m_stagedDocument->layers.size(); ++i) {
        LayerPtr layer = m_stagedDocument->layers[i];
        try {
            if (layer->Update() < 0) return E_FAIL;
        } catch (const Sqrat::Exception&) {
            return E_FAIL; // said by the VM's error handler, as every script error is
        }
        if (Physics2DWorldResource::WorldOf(*layer))
            worldLayers.emplace_back(layer, layer->resource);
    }
    if (!IsStaging()) return 0;
    for (const auto& [layer, world] : worldLayers)
        static_cast<Physics2DWorldResource&>(*world).SyncBodies(*layer);
    {
        // Resources walk a copy: one an update adds waits for the next frame, one it removes
        // still finishes this one. The copy's storage is kept from frame to frame; an update
        // that re-enters the player starts from an empty list of its own.
        std::vector<ResourcePtr> updating = std::move(m_updatingResources);
        updating.assign(m_stagedDocument->resources.begin(), m_stagedDocument->resources.end());
        for (const ResourcePtr& resource : updating) resource->Update(m_currentTime);
        updating.clear();
        m_updatingResources = std::move(updating);
    }
    for (const auto& [layer, world] : worldLayers)
        static_cast<Physics2DWorldResource&>(*world).SyncLayers(*layer);
    return 0;
}

// Layers and resources at run time.

LayerPtr Player::GetLayer(int index) const {
    MiseController* controller = Current();
    MiseData* document = controller ? controller->GetDocument() : nullptr;
    if (!document || index < 0 || std::size_t(index) >= document->layers.size()) return nullptr;
    return document->layers[std::size_t(index)];
}

KeyFrame* Player::GetCurrentKey(int index) const {
    LayerPtr layer = GetLayer(index);
    if (!layer) return nullptr;
    const int frame = GetCurrentFrame();
    for (const auto& key : layer->keyFrames)
        if (key->Covers(frame)) return key.get();
    return nullptr;
}

LayerLayout* Player::GetLayerLayout(int index) const {
    KeyFrame* key = GetCurrentKey(index);
    return key ? key->layout.get() : nullptr;
}

int Player::GetLayerOrder(const Layer* layer) const {
    if (!IsStaging()) return 0;
    return m_stagedController->IndexOf(layer);
}

bool Player::SwapLayer(int i, int j) {
    if (!IsStaging()) return false;
    std::lock_guard lock(m_lock);
    return m_stagedController->SwapLayer(i, j);
}

HRESULT Player::BindIntoEnvironment(Layer& layer) {
    // The layer's new script table looks names up in the environment from the moment it is
    // made, also when the layer's own script then fails.
    struct Note {
        Player& player;
        Layer& layer;
        ~Note() {
            const Sqrat::Object table = layer.GetScriptTable();
            if (!IsTable(table)) return;
            // Before the list grows, what no longer counts leaves it: layers made and deleted
            // all through a stage cost no more than those still bound.
            std::vector<Sqrat::Object>& bound = player.m_boundTables;
            if (bound.size() == bound.capacity()) player.ForgetUnboundTables();
            bound.push_back(WeakReferenceTo(table));
        }
    } note{*this, layer};
    return layer.BindScript(m_environment);
}

void Player::ForgetUnboundTables() {
    std::erase_if(m_boundTables,
                  [this](const Sqrat::Object& weak) { return !LooksUpIn(weak, m_environment); });
}

bool Player::BindNewLayer(Layer& layer, LayerLayout* layout) {
    if (!IsTable(m_environment)) return false;
    try {
        if (BindIntoEnvironment(layer) < 0) return false;
        if (layout && layout->BindScript() < 0) return false;
    } catch (const Sqrat::Exception&) {
        return false; // said by the VM's error handler, as every script error is
    }
    return true;
}

LayerPtr Player::CreateLayerWith(const std::string& name, bool atFront, const char* layoutClass) {
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    std::lock_guard lock(m_lock);
    if (!IsStaging()) return nullptr;
    LayerPtr layer = Layer::Create();
    if (!layer) return nullptr;
    if (m_stagedController->AddLayer(layer, atFront) < 0) {
        layer->ReleaseSelf();
        return nullptr;
    }
    layer->stName = name;
    return FinishNewLayer(layer, layoutClass);
}

LayerPtr Player::FinishNewLayer(const LayerPtr& layer, const std::string& layoutClass) {
    auto fail = [&]() -> LayerPtr {
        m_stagedController->DeleteLayer(m_stagedController->IndexOf(layer.get()));
        return nullptr;
    };
    LayerHandle handle(layer);
    std::unique_ptr<KeyFrame> lasting = KeyFrame::Lasting();
    if (!lasting) return fail();
    const int key = handle.AddKey(std::move(lasting));
    // The layer stands on its key frame from the start, where it is: its layout's members are
    // the layer's at once, and no later seek moves it back to the key frame's place.
    layer->ApplyKeyFrame(key, {});
    LayoutPtr layout;
    if (!layoutClass.empty()) {
        layout = CreateLayoutByName(layoutClass);
        std::unique_ptr<KeyHandle> keyHandle = handle.GetKey(key);
        if (!layout || !keyHandle || keyHandle->SetLayout(layout) < 0) return fail();
        layout->SetLayer(layer);
    }
    if (!BindNewLayer(*layer, layout.get())) return fail();
    return layer;
}

LayerPtr Player::CreateLayer2D(const std::string& name, bool atFront) {
    return CreateLayerWith(name, atFront, Names::SpriteLayout.name.data());
}

LayerPtr Player::CreateLayerString(const std::string& name, bool atFront) {
    return CreateLayerWith(name, atFront, Names::StringLayout.name.data());
}

void Player::DeleteLayer(const Layer* layer) {
    if (!layer || !IsStaging()) return;
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    std::lock_guard lock(m_lock);
    m_release = Release::Deleted;
    const auto& layers = m_stagedDocument->layers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (layers[i]->layerID != layer->layerID) continue;
        LayerPtr found = layers[i];
        m_released.push_back(found);
        std::erase_if(m_drawList, [&](const DrawEntry& e) { return e.layer == found; });
        m_stagedController->DeleteLayer(int(i));
        return;
    }
}

void Player::NameNewResource(Resource& resource) {
    resource.stName = "res" + std::to_string(reinterpret_cast<std::intptr_t>(&resource));
}

void Player::NoteMade(const ResourcePtr& resource) {
    // Before the list grows, what is gone leaves it: pictures made and deleted all through a
    // stage cost no more than those still there.
    if (m_made.size() == m_made.capacity())
        std::erase_if(m_made, [](const std::weak_ptr<Resource>& weak) { return weak.expired(); });
    m_made.push_back(resource);
}

void Player::GiveBack(Resource& resource) {
    if (IsTable(m_environment)) {
        const Sqrat::Object table = m_environment.GetSlot("resource");
        HSQUIRRELVM vm = table.GetVM();
        if (IsTable(table) && vm) {
            // Only the slot that holds this resource: a script may have put another there.
            const SQInteger top = sq_gettop(vm);
            sq_pushobject(vm, table.GetObject());
            sq_pushstring(vm, resource.stName.c_str(), SQInteger(resource.stName.size()));
            if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
                const bool ours = Resource::FromInstance(vm, -1) == &resource;
                sq_pop(vm, 1);
                if (ours) {
                    sq_pushstring(vm, resource.stName.c_str(),
                                  SQInteger(resource.stName.size()));
                    sq_deleteslot(vm, -2, SQFalse);
                }
            } else {
                sq_reseterror(vm);
            }
            sq_settop(vm, top);
        }
    }
    resource.ReleaseContent();
    // The descriptor keeps a loaded picture for a reload: this one is not loaded again.
    if (auto* image = dynamic_cast<ImageResource*>(&resource)) image->info.ReleaseResource();
}

std::shared_ptr<ImageResource> Player::CreateResource2D(const char* textureName) {
    if (!IsStaging() || !textureName || !*textureName) return nullptr;
    // The owner's count goes to the staged document, which drops it when it deletes the resource.
    auto* made = new ImageResource();
    ResourcePtr resource = made->Self();
    if (m_stagedController->AddResource(resource) < 0) {
        made->ReleaseSelf();
        return nullptr;
    }
    NameNewResource(*made);
    made->stTextureName = textureName;
    if (!made->LoadTexture(nullptr)) {
        m_stagedController->DeleteResourceById(made->resourceID);
        return nullptr;
    }
    made->AddToTable(m_environment.GetSlot("resource"), nullptr);
    NoteMade(resource);
    return std::static_pointer_cast<ImageResource>(resource);
}

bool Player::DeleteResource(Resource* resource) {
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    if (!IsStaging() || !resource) return false;
    // The resource the staged copy lets go of, held until what it held is given back.
    ResourcePtr deleted;
    for (const ResourcePtr& held : m_stagedDocument->resources)
        if (held && held->resourceID == resource->resourceID) {
            deleted = held;
            break;
        }
    if (!m_stagedController->DeleteResourceById(resource->resourceID)) return false;
    if (deleted) GiveBack(*deleted);
    return true;
}

// Suspension and focus.

void Player::Suspend() {
    if (!g_suspendEnabled.load()) return;
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    m_shapeQueue.Clear();
    m_drawList.clear();
    m_suspended = true;
    if (m_stagedDocument) {
        m_stagedDocument->ReleaseResources();
        // Glyphs are rasterised again after the resume, against what the device then holds.
        for (const LayerPtr& layer : m_stagedDocument->layers)
            for (const std::unique_ptr<KeyFrame>& key : layer->keyFrames) {
                void* text = nullptr;
                if (key && key->layout && key->layout->QueryInterface(typeid(StringLayout), &text))
                    static_cast<StringLayout*>(text)->ClearCache();
            }
        ClearStagedQueues();
    }
    if (MiseData* source = Source()) source->ReleaseResources();
}

void Player::Resume() {
    if (!g_suspendEnabled.load()) return;
    std::shared_ptr<void> graphicsLock = GraphicsLock();
    m_shapeQueue.Clear();
    m_drawList.clear();
    m_sleepUntil = 0;
    m_sleeping = false;
    if (m_stagedDocument) m_stagedDocument->RestoreResources();
    m_suspended = false;
}

int Player::SetFocus(Layer* layer) {
    if (layer) m_focus = layer->Self();
    return 0;
}

int Player::FocusEvent(HRESULT (Layer::*event)()) {
    LayerPtr focus = m_focus.lock();
    // A deleted layer may live on a little in the release list; it is no longer a focus.
    MiseController* controller = Current();
    if (!focus || !controller || controller->IndexOf(focus.get()) < 0) return 1;
    try {
        ((*focus).*event)();
    } catch (const Sqrat::Exception&) {
        // The event's own error, said once by the VM's error handler where it was raised.
    }
    return 0;
}

int Player::OnNextItem() {
    return FocusEvent(&Layer::OnNextItem);
}
int Player::OnPrevItem() {
    return FocusEvent(&Layer::OnPrevItem);
}
int Player::OnOK() {
    return FocusEvent(&Layer::OnOK);
}
int Player::OnCancel() {
    return FocusEvent(&Layer::OnCancel);
}
int Player::OnNextPage() {
    return FocusEvent(&Layer::OnNextPage);
}
int Player::OnPrevPage() {
    return FocusEvent(&Layer::OnPrevPage);
}

// The script environment.

HRESULT Player::AttachScriptEnv(const Sqrat::Object& table, bool ownNamespace) {
    if (table.IsNull()) return E_INVALIDARG;
    if (!IsTable(table) || !table.GetVM()) return E_FAIL;
    MiseData* source = Source();
    if (!source || !IsTable(table) || RegisterClass(table.GetVM()) != 0) return E_FAIL;
    HSQUIRRELVM vm = table.GetVM();

    SqratEx::TableEx env(table);
    if (ownNamespace) {
        if (source->stName.empty() || table.HasKey(source->stName.c_str())) return E_FAIL;
        env = SqratEx::TableEx(Sqrat::Table(vm));
        if (!SqratEx::TableEx(table).SetSlot(source->stName.c_str(), env)) return E_FAIL;
    }
    auto undo = [&] {
        if (ownNamespace) {
            const SQInteger top = sq_gettop(vm);
            sq_pushobject(vm, table.GetObject());
            sq_pushstring(vm, source->stName.c_str(), -1);
            sq_deleteslot(vm, -2, SQFalse);
            sq_settop(vm, top);
        }
        source->script.Unbind();
        m_environment.Release();
        m_vm = nullptr;
    };
    for (const char* name : {"global", "resource"})
        if (!IsTable(env.GetSlot(name))) env.SetSlot(name, Sqrat::Table(vm));
    Sqrat::Describe(env.GetObject(), "global",
                    "the table the document's own script runs in (its this)");
    Sqrat::Describe(env.GetObject(), "resource", "the document's resources by name");
    Sqrat::Describe(env.GetObject(), "thisMise", "the document's table itself");
    Sqrat::Describe(env.GetObject(), "pl", "the document's player");
    Sqrat::Describe(env.GetObject(), "player", "the document's player, as pl");
    try {
        m_vm = vm;
        m_environment = env;
        RunWith(env, "thisMise <- this.weakref();");
        SqratEx::TableEx global(env.GetSlot("global"));
        global.SetDelegate(env);
        const Sqrat::Object self = m_instances.Make(vm, this);
        env.SetSlot("pl", self);
        env.SetSlot("player", self);
        if (source->script.GetLabel().empty()) source->script.SetLabel(source->stName);
        // A script that does not compile has said why (the compiler's line): the document stays,
        // and has no script to stage with. An error its top level raises leaves the attach.
        source->script.Bind(global);
        source->script.CallOnCreate();
    } catch (const Sqrat::Exception&) {
        // The script's own error, said once by the VM's error handler where it was raised.
        undo();
        return E_FAIL;
    }
    if (ownNamespace) {
        m_namespaceTable = table;
        m_namespaceName = source->stName;
    }
    // This function's own handle is no reference that anyone keeps.
    env.Release();
    m_attachBaseline = 0;
    m_attachBaseline = GetAddedObjectCount();
    return 0;
}

HRESULT Player::AttachRootTable(HSQUIRRELVM vm, const Sqrat::Object* table, bool ownNamespace) {
    if (!vm) return E_INVALIDARG;
    if (!table || table->IsNull()) return AttachScriptEnv(Sqrat::RootTable(vm), true);
    if (table->GetVM() != vm) return E_INVALIDARG;
    return AttachScriptEnv(*table, ownNamespace);
}

HRESULT Player::DetachScriptEnv() {
    if (!m_vm) return E_FAIL;
    m_shapeQueue.Clear();
    EndStage();
    if (MiseData* source = Source()) source->script.Unbind();
    if (IsTable(m_environment)) {
        try {
            SqratEx::TableEx global(m_environment.GetSlot("global"));
            if (!global.IsNull()) {
                global.SetDelegate(Sqrat::Object());
                if (IsTable(global)) RunWith(global, "clear();");
            }
            RunWith(m_environment, "clear();");
        } catch (const Sqrat::Exception&) {
            // An emptied environment is all that is wanted; there is no one to tell.
        }
    }
    RemoveNamespace();
    m_boundTables.clear();
    m_environment.Release();
    m_vm = nullptr;
    return 0;
}

void Player::RemoveNamespace() {
    const Sqrat::Object table = std::move(m_namespaceTable);
    m_namespaceTable.Release();
    if (!IsTable(table) || !IsTable(m_environment)) return;
    HSQUIRRELVM vm = table.GetVM();
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, table.GetObject());
    sq_pushstring(vm, m_namespaceName.c_str(), -1);
    // Only the slot that still holds this environment: a script may have put another there.
    if (SQ_SUCCEEDED(sq_get(vm, -2))) {
        HSQOBJECT held;
        sq_getstackobj(vm, -1, &held);
        const bool ours = held._type == OT_TABLE &&
                          held._unVal.pTable == m_environment.GetObject()._unVal.pTable;
        sq_pop(vm, 1);
        if (ours) {
            sq_pushstring(vm, m_namespaceName.c_str(), -1);
            sq_deleteslot(vm, -2, SQFalse);
        }
    } else {
        sq_reseterror(vm);
    }
    sq_settop(vm, top);
}

int Player::GetAddedObjectCount() const {
    if (!m_vm || !IsTable(m_environment)) return 0;
    HSQOBJECT object = m_environment.GetObject();
    int count = int(sq_getrefcount(m_vm, &object)) - m_attachBaseline;
    // Only the references the player itself made are taken off: the script tables of the
    // layers it bound into the environment that still look names up there, whether those
    // layers are staged, deleted or moved under another parent since.
    for (const Sqrat::Object& weak : m_boundTables)
        count -= LooksUpIn(weak, m_environment) ? 1 : 0;
    return count;
}

} // namespace Mise
