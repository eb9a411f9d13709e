#pragma once
// Plays one document. The loaded document is never run itself: staging clones it, and scripts,
// layer creation and deletion, time changes and drawing all work on the staged copy with a
// controller of its own, so the document can be staged again from its stored state.
//
// The player owns the document's script environment: a table with the sub-tables "global",
// where the document script runs, and "resource", where the resources are published, and the
// entries "pl", "player" and "thisMise". Every frame the host calls Update, then PrepareDraw
// and Draw, all on the game thread.
//
// Lock order wherever both are held: the graphics lock first, then the player's own.
#include "mise/binder/InstanceList.h"
#include "mise/com/com_ptr.h"
#include "mise/graphics/ShapeQueue.h"
#include "mise/model/Layer.h"
#include "mise/model/MiseData.h"
#include "mise/player/MiseController.h"
#include "port/d3d9/D3D9Types.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Mise {

class ImageResource;
class LayerLayout;
class RenderTarget;

class Player {
public:
    // What Update and the snapshots read as the time: milliseconds, wrapping at 2^32.
    using Clock = std::uint32_t (*)();

    // A player over source, which the caller keeps alive longer than the player.
    explicit Player(MiseController* source);
    virtual ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Staging: restores the source's resources, seeks it (time >= 0), clones it, publishes and
    // starts the clone's resources, binds the root layers and their first layouts, binds the
    // document script, then calls "Init" of the document and of every layer. E_FAIL when
    // already staging, without an environment, for a document that is being staged further up
    // (one that nests itself), or when a script fails; a failed stage leaves nothing staged and
    // no script of the copy bound.
    virtual HRESULT BeginStage(int time);
    // E_FAIL when not staging; the staged copy stays until the next stage.
    virtual HRESULT EndStage();
    // The per-frame step: queues dropped, deleted layers let go, then (unless asleep) the
    // document's "Update", every layer's Update and every resource's Update.
    virtual HRESULT Update();
    virtual bool IsStaging() const { return m_staging && m_stagedController; }

    // Time is in milliseconds; a frame lasts the source document's resolutionMs.
    virtual int SetCurrentTime(int ms);
    // Seeks every layer; 0, or at the end of the document 1 / the restart's result when it
    // loops and E_FAIL when it does not.
    virtual int SetCurrentFrame(int frame);
    virtual int IncrementFrame();
    virtual int GetCurrentTime() const { return m_currentTime; }
    virtual int GetCurrentFrame() const;

    // A new layer showing a sprite (or text) layout in one default key frame, bound into the
    // environment; empty when not staging or when any step fails (nothing is left behind).
    virtual LayerPtr CreateLayer2D(const std::string& name, bool atFront);
    virtual LayerPtr CreateLayerString(const std::string& name, bool atFront);
    // 0 when not staging; the index in the staged list, -1 when absent.
    virtual int GetLayerOrder(const Layer* layer) const;
    virtual bool SwapLayer(int i, int j);
    // The staged layer with that layerID and its descendants leave the document; they stay alive
    // until a draw list without them was built and the next Update ran.
    virtual void DeleteLayer(const Layer* layer);

    // Null draws to the device's current target. The player does not keep the target alive: a
    // target deleted meanwhile counts as none.
    virtual bool SetRenderTarget(RenderTarget* target);
    virtual RenderTarget* GetRenderTarget() const;

    // A new image resource of the staged copy loading that texture, published under "res" and
    // a number; empty when not staging or when the texture does not load.
    virtual std::shared_ptr<ImageResource> CreateResource2D(const char* textureName);
    // A render target that copies the back buffer at the next Draw; empty when not staging.
    virtual std::shared_ptr<RenderTarget> CreateBackbufferSnap();
    // A render target holding what the layer's first layout draws; empty when it cannot be made.
    virtual std::shared_ptr<RenderTarget> CreateLayerSnap(Layer* layer);
    virtual bool DeleteResource(Resource* resource);

    // On the staged list while staging, else on the source's; null outside it.
    virtual LayerPtr GetLayer(int index) const;
    // The first key frame of the layer covering the current frame; null when none does.
    virtual KeyFrame* GetCurrentKey(int index) const;
    virtual LayerLayout* GetLayerLayout(int index) const;

    // Pixel shaders from shader assembly, by stable index (a released one leaves its index
    // empty); -1 when the text does not assemble.
    virtual int CreatePixelShader(const char* source);
    virtual HRESULT ReleasePixelShader(int index);
    // E_FAIL for an index past the list; else the previous index. Negative means none.
    virtual int SetCurrentPixelShader(int index);

    // Runs the "Draw" scripts, commits the queues and builds the draw list.
    virtual HRESULT PrepareDraw();
    // Draws the list (the last layer of the document first) at (x, y) plus the document's offset.
    virtual void Draw(float x, float y);

    // The script natives' work. CreateLayer: a layer at position among the staged layers, or
    // among parent's children after the parent, showing a new layout of that registered class
    // (none for an empty name) in one default key frame; empty on any failure, leaving nothing.
    LayerPtr CreateScriptLayer(const std::string& layoutClass, const std::string& name,
                               std::int64_t position, Layer* parent);
    // Moves a staged layer to position (placed as CreateLayer places) under parent.
    void SetLayerOrder(Layer* layer, std::int64_t position, Layer* parent);
    // A new resource of the class registered under className, published under an empty name;
    // empty when the class is unknown or is not a resource.
    ResourcePtr CreateScriptResource(const std::string& className);

    // Registers the script class "Mise::Player" in vm.
    virtual HRESULT RegisterClass(HSQUIRRELVM vm);
    // Makes table (or, with ownNamespace, a new table under the document's stName in it) the
    // environment and runs the document script's top level and "OnCreate" in its "global".
    // E_INVALIDARG for a null table, E_FAIL when it is not a table, has no VM, or the name is
    // taken or empty; a script error undoes the attach and answers E_FAIL.
    virtual HRESULT AttachScriptEnv(const Sqrat::Object& table, bool ownNamespace);
    // A null table means the root table, always with its own namespace.
    virtual HRESULT AttachRootTable(HSQUIRRELVM vm, const Sqrat::Object* table,
                                    bool ownNamespace);
    virtual HRESULT DetachScriptEnv();

    // Scripts do not run until the clock passes now + ms; the end time is returned.
    virtual int SleepTo(int ms);
    virtual void Suspend();
    virtual void Resume();
    virtual bool IsActive() const { return IsStaging() && !m_suspended; }
    // Counts the environment holds beyond what attaching and staging gave it.
    virtual int GetAddedObjectCount() const;

    // The menu events go to the focused layer: 0, or 1 without a live focus.
    virtual int OnNextItem();
    virtual int OnPrevItem();
    virtual int OnOK();
    virtual int OnCancel();
    virtual int OnNextPage();
    virtual int OnPrevPage();

    // A null layer changes nothing; always 0.
    int SetFocus(Layer* layer);
    // Points the document properties scripts reach at d's fields; null clears them.
    void BindDocumentProperties(MiseData* d);

    ShapeQueue& GetShapeQueue() { return m_shapeQueue; }
    MiseController* GetSource() const { return m_source; }
    MiseController* GetStagedController() const { return m_stagedController.get(); }
    MiseData* GetStagedDocument() const { return m_stagedDocument.get(); }
    const Sqrat::Object& GetEnvironment() const { return m_environment; }
    // Layers of the last draw list, in drawing order.
    std::vector<Layer*> DrawListLayers() const;

    // Process-wide: while false, Suspend and Resume do nothing.
    static void EnableSuspend(bool enable);
    // The clock SleepTo and Update read; null restores the monotonic clock.
    static void SetClock(Clock clock);

    // The document's fields scripts reach while staging.
    struct DocumentProperties {
        std::int32_t* marginLeft = nullptr;
        std::int32_t* marginRight = nullptr;
        std::int32_t* marginTop = nullptr;
        std::int32_t* marginBottom = nullptr;
        float* offsetX = nullptr;
        float* offsetY = nullptr;
        bool* visible = nullptr;
        std::int32_t* resolutionMs = nullptr;
        std::int32_t* screenWidth = nullptr;
        std::int32_t* screenHeight = nullptr;
        std::string* stName = nullptr;
        std::int32_t* templateLayerID = nullptr;
    };
    const DocumentProperties& Properties() const { return m_properties; }

    // For the script class: the staging flag as a property.
    bool m_staging = false;

private:
    // While BeginStage runs the document's scripts: which one runs now, as its author knows it.
    std::string m_stagingStep;
    friend struct PlayerScript;
    enum class Release { Idle, Deleted, Redrawn };
    struct DrawEntry {
        LayerPtr layer;
        LayoutPtr layout;
    };

    MiseData* Source() const;
    MiseController* Current() const;
    int Resolution() const;
    static std::uint32_t Now();
    // Why BeginStage cannot stage the source document now; null when it can.
    std::string WhyNotStaged(const MiseData* source) const;
    // BeginStage's work after the checks, under the lock; undone by the caller on failure.
    HRESULT Stage(int time);
    // Unbinds whatever a failed stage bound and forgets the staged copy's scripts.
    void UndoStage();
    LayerPtr CreateLayerWith(const std::string& name, bool atFront, const char* layoutClass);
    // Binds a new layer and its layout into the environment; false when it cannot be.
    bool BindNewLayer(Layer& layer, LayerLayout* layout);
    // The layer's BindScript with the environment; its script table is remembered.
    HRESULT BindIntoEnvironment(Layer& layer);
    // Lets go of the remembered tables that are gone or no longer look names up in the
    // environment.
    void ForgetUnboundTables();
    // Names a new resource of the staged copy "res" and a number unique to it.
    static void NameNewResource(Resource& resource);
    // Remembers a resource made at run time, which the end of the stage gives back.
    void NoteMade(const ResourcePtr& resource);
    // A resource that has left the staged copy leaves the environment's "resource" table and
    // lets its picture go, whoever still holds the resource itself.
    void GiveBack(Resource& resource);
    int FocusEvent(HRESULT (Layer::*event)());
    void ClearStagedQueues();
    // Takes the environment out of the table it was made a namespace of, when it is still
    // there.
    void RemoveNamespace();
    // Draw's steps between its state set-up and restore.
    void DrawLayers(MiseData& document, RenderTarget* target, float x, float y);
    static std::shared_ptr<void> GraphicsLock();
    // Gives a new layer, already placed and named, one default key frame showing a new layout
    // of that class (none for an empty name) and binds it; a failure deletes the layer.
    LayerPtr FinishNewLayer(const LayerPtr& layer, const std::string& layoutClass);

    std::shared_ptr<void> m_deviceCallbacks;
    MiseController* m_source;
    int m_currentTime = 0;
    std::unique_ptr<MiseData> m_stagedDocument;
    std::unique_ptr<MiseController> m_stagedController;
    mutable std::recursive_mutex m_lock;
    ShapeQueue m_shapeQueue;
    std::vector<DrawEntry> m_drawList;
    // Storage for the draw's copy of the resource list (their PreDraw and PostDraw may change
    // the document's); empty between draws.
    std::vector<ResourcePtr> m_drawnResources;
    // Storage for the update's copy of the resource list (empty between updates).
    std::vector<ResourcePtr> m_updatingResources;
    std::vector<LayerPtr> m_released;
    Release m_release = Release::Idle;
    // The target's own count, held weakly, and the target it stands for.
    std::weak_ptr<Resource> m_renderTargetHold;
    RenderTarget* m_renderTarget = nullptr;
    std::uint32_t m_sleepUntil = 0;
    // Set by SleepTo, cleared by the first update after the sleep and by Resume.
    bool m_sleeping = false;
    bool m_suspended = false;
    std::weak_ptr<Layer> m_focus;
    DocumentProperties m_properties;
    std::vector<pixel_shader_ptr> m_pixelShaders;
    int m_currentPixelShader = -1;
    HSQUIRRELVM m_vm = nullptr;
    Sqrat::Object m_environment;
    // Where AttachScriptEnv made the environment a namespace of its own: detaching takes it out
    // again, so the document can be attached there anew.
    Sqrat::Object m_namespaceTable;
    std::string m_namespaceName;
    int m_attachBaseline = 0;
    // The script tables of the layers bound into the environment: each holds a reference to it
    // while it looks names up there, and those are the only references the player makes after
    // the baseline is taken. Weak references: a deleted layer's table goes when nothing else
    // holds it, and with it its reference.
    std::vector<Sqrat::Object> m_boundTables;
    // The resources made at run time in the staged copy: EndStage takes them out of it.
    std::vector<std::weak_ptr<Resource>> m_made;
    // Script instances made for this player; they are cut loose when it goes.
    SqratEx::InstanceList m_instances;
};

} // namespace Mise
