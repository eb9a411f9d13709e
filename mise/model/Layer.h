#pragma once
// The node of a document's scene: a named, positioned element with key frames (each perhaps
// showing a layout), time lines, its own script, the resource it shows, a parent and children,
// and a queue of scripted blits. A layer owns itself (SelfReference): the document's list and
// every other holder share its count.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "mise/binder/InstanceList.h"
#include "mise/graphics/ShapeQueue.h"
#include "mise/model/KeyFrame.h"
#include "mise/model/Resource.h"
#include "mise/model/Script.h"
#include "mise/model/SelfReference.h"
#include "mise/model/TimeLine.h"
#include "sqrat/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Mise {

class Layer;
class MiseData;
struct PhysicsBody;
using LayerPtr = std::shared_ptr<Layer>;

// Where the script properties of the same names reach the fields of the layout that currently
// stands for the layer in scripts; null until a layout binds itself.
struct AliasPtr {
    float* roll_x = nullptr;
    float* roll_y = nullptr;
    float* roll_z = nullptr;
    float* cor_x = nullptr;
    float* cor_y = nullptr;
    float* cor_z = nullptr;
    float* scale_x = nullptr;
    float* scale_y = nullptr;
    float* scale_z = nullptr;
    float* cos_x = nullptr;
    float* cos_y = nullptr;
    float* cos_z = nullptr;
    float* alpha = nullptr;
    std::int32_t* blend = nullptr;
    std::int32_t* colorR = nullptr;
    std::int32_t* colorG = nullptr;
    std::int32_t* colorB = nullptr;
};

// What a layer stores and what a clone copies.
struct LayerData {
    std::vector<std::weak_ptr<Layer>> children;
    std::weak_ptr<Layer> parent;
    MiseData* owner = nullptr; // the document that loaded or cloned the layer; not owned
    bool expand = true;
    std::int32_t resourceID = -1;
    ResourcePtr resource;
    std::int32_t layerID = -1;
    std::int32_t parentID = -1;
    std::string stName = "Layer_";
    bool visible = true;
    bool debugOnly = false;
    bool useKeyTimeline = true;
    float dst_x = 0.0f, dst_y = 0.0f, dst_z = 0.0f;
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    float prev_x = 0.0f, prev_y = 0.0f, prev_z = 0.0f;
    std::vector<std::unique_ptr<KeyFrame>> keyFrames;
    std::vector<std::unique_ptr<TimeLine>> timeLines;
    Mise::Script script;
    Sqrat::Object instance; // the layer's instance in the script VM, set by BindScript
    std::int32_t sampling_filter = 1;
    float worldX = 0.0f, worldY = 0.0f;
};

class Layer final : public BaseSerializable, public AliasPtr, public LayerData {
public:
    // A new layer holds its owner's count.
    Layer();
    ~Layer() override;
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    // A new layer, as a holder's count; its owner's count stays for whoever owns it to drop with
    // ReleaseSelf.
    static LayerPtr Create();

    static Binder<Layer>& StaticBinder();
    IPropertyBinder* GetBinder() { return &StaticBinder(); }

    // Record: flag, schema, values, the key frames and the time lines as counted polymorphic
    // children, then the script record. False when any part, a child's included, fails.
    bool Save(IFileIO* io) override;
    // A record without useKeyTimeline (or with it false) puts every key frame at frame 0 for one
    // frame at the layer's position. A child of another class among the key frames or time
    // lines is let go and skipped.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    // The owner's count goes, as with ReleaseSelf.
    void Release() override { ReleaseSelf(); }

    // A copy equal to this layer in everything stored (the script included, compiled or not),
    // with clones of the key frames (their layouts given the new layer) and time lines, and no
    // parent, children or owner. It shares the resource link and the script instance until it
    // is linked or bound itself. Made as Create makes a layer; empty when it cannot be made.
    LayerPtr Clone();
    // The link becomes the resource (none for null) and resourceID follows it.
    HRESULT AssociateResource(Resource* resource);
    // E_FAIL for null, changing nothing.
    HRESULT SetResource(const ResourcePtr& resource);
    // The sum of dst over this layer and its ancestors; nothing when any pointer is null.
    void GetWorldPosition(float* x, float* y, float* z) const;

    LayerPtr Self() const { return m_self.Self(); }
    void ReleaseSelf() { m_self.ReleaseSelf(); }
    // Leaves the old parent's children for the new one's (none for null); parentID follows.
    HRESULT SetParent(Layer* parent);
    // 1 without key frames or resource, or past the last key frame; else what applying the key
    // frame covering frame answers (0 when none covers it).
    int Seek(std::int32_t frame, const std::vector<ResourcePtr>& resources);
    // Takes the key frame's position and the first resource with its resourceID. 1 for an index
    // out of range; 0 without a change for the current key.
    int ApplyKeyFrame(int index, const std::vector<ResourcePtr>& resources);
    // The per-frame step: prev := dst, the script's Update, then the per-frame callback. E_FAIL
    // until the layer has a script instance.
    HRESULT Update();
    // The instance's script table; empty without an instance.
    Sqrat::Object GetScriptTable() const;

    // The layer's queue of scripted blits; a device loss clears it.
    ShapeQueue& GetShapeQueue() { return m_shapeQueue; }
    // Builds the sprites of the blits committed this frame at the world position; a hidden
    // layer's queue is cleared instead.
    HRESULT UpdateShapeQueue();
    // Draws them at the world position plus (x, y), filtered as sampling_filter says; the
    // sampler's filters are put back after.
    HRESULT DrawShapeQueue(float x, float y);

    // The script side (LayerScript.cpp).
    //
    // Registers the script class "Mise::Layer" in vm once: E_INVALIDARG for a null VM, E_FAIL
    // when registration fails. Scripts receive layers; they cannot make them.
    static HRESULT RegisterClass(HSQUIRRELVM vm);
    // Binds the layer into env: env[stName] is its instance, whose `script` member is a new
    // table delegating to env, where the children bind and the layer's script runs, with
    // "layer" naming the layer. E_FAIL for an env without a VM; an error of the script's
    // top-level code is thrown as Sqrat::Exception.
    HRESULT BindScript(const Sqrat::Object& env);
    // Empties the script table and lets it go of env, and unbinds the script.
    void UnbindScript();
    // The script functions of the same names, called with the script table as `this`. E_FAIL
    // without a script table or such a function; a failure of the call is thrown as
    // Sqrat::Exception.
    HRESULT OnNextItem() { return CallEvent("OnNextItem"); }
    HRESULT OnPrevItem() { return CallEvent("OnPrevItem"); }
    HRESULT OnOK() { return CallEvent("OnOK"); }
    HRESULT OnCancel() { return CallEvent("OnCancel"); }
    HRESULT OnNextPage() { return CallEvent("OnNextPage"); }
    HRESULT OnPrevPage() { return CallEvent("OnPrevPage"); }

    // The size scripts read as width and height: what the first key frame's layout reports,
    // 0 without one.
    float GetWidth() const;
    float GetHeight() const;

    // What the script method SetFocus hands the layer to: the player that the value "pl" of
    // the layer's script table holds, when it is one. The player installs it; null: SetFocus
    // does nothing.
    using FocusHandler = void (*)(const Sqrat::Object& player, Layer& layer);
    static void SetFocusHandler(FocusHandler handler);

    int CurrentKey() const { return m_currentKey; }
    // The body of the physics world above this layer, made at its first sync; not cloned.
    std::shared_ptr<PhysicsBody> physicsBody;
    void SetPerFrame(std::function<void()> callback) { m_perFrame = std::move(callback); }

private:
    HRESULT CallEvent(const char* name);
    // A new script instance of this layer in vm, which lets go of the layer when it dies.
    Sqrat::Object NewInstance(HSQUIRRELVM vm);
    // The instance scripts see for this layer: the bound one, else a new one.
    Sqrat::Object ScriptInstance(HSQUIRRELVM vm);
    // Instances this layer made no longer reach it: a script that kept one gets an error
    // instead of a layer that is gone.
    void DetachInstances();

    SelfReference<Layer> m_self{this};
    SqratEx::InstanceList m_instances;
    // Set while BindScript runs, so a parent link that loops is not followed again.
    bool m_binding = false;
    int m_currentKey = -1;
    std::function<void()> m_perFrame;
    ShapeQueue m_shapeQueue;
    // Last, so the loss handler goes before the queue it clears.
    std::shared_ptr<void> m_deviceCallbacks;
};

} // namespace Mise
