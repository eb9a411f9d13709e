/*
 * Gives a scene node its record, its copy, its movement between key frames and its drawing. Load
 * reads the parts in the order Save writes them: values, key frames, time lines, script. At run
 * time Seek picks a key frame and ApplyKeyFrame copies its position and resource into the layer;
 * Update then keeps that position as prev before the script moves it. UpdateShapeQueue stores the
 * world position that DrawShapeQueue adds its offset to, so it has to come first in a frame.
 * Parent and child links are weak, and a created layer lives until ReleaseSelf has dropped the
 * owner's count and other holders have let go.
 */
#include "mise/model/Layer.h"

#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/model/ClassNames.h"
#include "mise/model/ParentChain.h"

#include <algorithm>
#include <new>

namespace Mise {
namespace {

// Reads count polymorphic children of class Child into list; a child of another class is let
// go and skipped.
template <class Child>
bool LoadChildren(IFileIO* io, int version, std::vector<std::unique_ptr<Child>>& list,
                  const std::function<void(Child&)>& taken) {
    std::uint32_t count = 0;
    if (!ReadCount(io, count, MinChildBytes)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The object stays owned by the SerializablePtr until release(), so the skip below frees a
        // child of another class. A count of 3 with one such child leaves 2 new entries in the
        // list; an unreadable child fails the whole load.
        SerializablePtr object = ReadObject(io, version);
        if (!object) return false;
        Child* child = QueryAs<Child>(object.get());
        if (!child) continue;
        object.release();
        list.emplace_back(child);
        if (taken) taken(*child);
    }
    return true;
}

template <class Child>
bool SaveChildren(IFileIO* io, const std::vector<std::unique_ptr<Child>>& list) {
    // The count is stored in 32 bits, so a longer list is refused before a byte of it is written.
    if (list.size() > UINT32_MAX || !WriteU32(io, std::uint32_t(list.size()))) return false;
    for (const auto& child : list) {
        bool saved = false;
        // Two answers have to hold: that the object was written and that the child's own Save
        // succeeded.
        if (!WriteObject(io, Child::StaticBinder(), *child, &saved) || !saved) return false;
    }
    return true;
}

} // namespace

Layer::Layer() {
    // Blits queued before a device loss may name textures the loss takes away.
    if (IGraphics* graphics = *GetGraphicsInstancePtr())
        m_deviceCallbacks =
            graphics->RegisterDeviceCallbacks([this] { m_shapeQueue.Clear(); }, nullptr);
}

// A script may keep an instance longer than the layer lives, and the instance holds a bare
// pointer, so the instances are cut off while the members still exist.
Layer::~Layer() {
    DetachInstances();
}

LayerPtr Layer::Create() {
    // The raw pointer needs no delete here: m_self holds the owner's count, and Self() adds the
    // caller's.
    auto* layer = new (std::nothrow) Layer();
    return layer ? layer->Self() : nullptr;
}

Binder<Layer>& Layer::StaticBinder() {
    // Built once, on first use. The links to parent, children and resource are not listed, just
    // their ids, so after a load they have to be made again from parentID and resourceID.
    static Binder<Layer> binder(std::string(Names::Layer.name), Names::Layer.Alias(),
                                [](TMemBinder<Layer>& t) {
                                    t.AddValue("resourceID", &LayerData::resourceID);
                                    t.AddValue("layerID", &LayerData::layerID);
                                    t.AddValue("stName", &LayerData::stName);
                                    t.AddValue("visible", &LayerData::visible);
                                    t.AddValue("parentID", &LayerData::parentID);
                                    t.AddValue("debugOnly", &LayerData::debugOnly);
                                    t.AddValue("dst_x", &LayerData::dst_x);
                                    t.AddValue("dst_y", &LayerData::dst_y);
                                    t.AddValue("dst_z", &LayerData::dst_z);
                                    t.AddValue("prev_x", &LayerData::prev_x);
                                    t.AddValue("prev_y", &LayerData::prev_y);
                                    t.AddValue("prev_z", &LayerData::prev_z);
                                    t.AddValue("ox", &LayerData::ox);
                                    t.AddValue("oy", &LayerData::oy);
                                    t.AddValue("oz", &LayerData::oz);
                                    t.AddValue("expand", &LayerData::expand);
                                    t.AddValue("useKeyTimeline", &LayerData::useKeyTimeline);
                                    t.AddValue("sampling_filter", &LayerData::sampling_filter);
                                });
    return binder;
}

bool Layer::Save(IFileIO* io) {
    if (!io) return false;
    bool written = false;
    if (!StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    return SaveChildren(io, keyFrames) && SaveChildren(io, timeLines) && script.Save(io);
}

bool Layer::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    // The member's default is true. It is cleared first so that a record without the field leaves
    // it false and reaches the conversion below.
    useKeyTimeline = false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    LayerPtr self = Self();
    // The layout keeps the layer weakly, so layer, key frame and layout form no ownership cycle.
    std::function<void(KeyFrame&)> attach = [&self](KeyFrame& key) {
        if (key.layout && self) key.layout->SetLayer(self);
    };
    if (!LoadChildren(io, version, keyFrames, attach)) return false;
    if (!LoadChildren<TimeLine>(io, version, timeLines, nullptr)) return false;
    if (!script.Load(io, version)) return false;
    // With dst at (10, 20, 0), each key frame gets that position and the span [0, 1): Seek(0) then
    // takes the first one and Seek(1) answers 1. The flag is set afterwards so that a later save
    // stores the converted key frames as they are.
    if (!useKeyTimeline) {
        for (auto& key : keyFrames) {
            key->beginFrame = 0;
            key->activeLength = 1;
            key->layerX = dst_x;
            key->layerY = dst_y;
            key->layerZ = dst_z;
        }
        useKeyTimeline = true;
    }
    return true;
}

bool Layer::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<Layer, BaseSerializable>(this, type, out);
}

LayerPtr Layer::Clone() {
    LayerPtr copy = Create();
    if (!copy) return nullptr;
    // The stored part, the script and the links; the lists are refilled below.
    static_cast<AliasPtr&>(*copy) = *this;
    // LayerData holds lists of unique_ptr and cannot be assigned whole, so its fields are copied
    // by name; a field added there needs a line here too. parent, parentID, children and owner
    // keep their defaults.
    LayerData& data = *copy;
    data.expand = expand;
    data.resourceID = resourceID;
    data.resource = resource;
    data.layerID = layerID;
    data.stName = stName;
    data.visible = visible;
    data.debugOnly = debugOnly;
    data.useKeyTimeline = useKeyTimeline;
    data.dst_x = dst_x, data.dst_y = dst_y, data.dst_z = dst_z;
    data.ox = ox, data.oy = oy, data.oz = oz;
    data.prev_x = prev_x, data.prev_y = prev_y, data.prev_z = prev_z;
    data.script = script;
    data.instance = instance;
    data.sampling_filter = sampling_filter;
    data.worldX = worldX, data.worldY = worldY;
    for (const auto& key : keyFrames) {
        std::unique_ptr<KeyFrame> clone = key->Clone();
        if (!clone) {
            // Returning null drops just this function's count; without ReleaseSelf the owner's
            // count would keep the half-made copy alive.
            copy->ReleaseSelf();
            return nullptr;
        }
        // The cloned layout must answer to the copy, not to the layer it was cloned from.
        if (clone->layout) clone->layout->SetLayer(copy);
        data.keyFrames.push_back(std::move(clone));
    }
    for (const auto& line : timeLines) {
        std::unique_ptr<TimeLine> clone = line->Clone();
        if (!clone) {
            copy->ReleaseSelf();
            return nullptr;
        }
        data.timeLines.push_back(std::move(clone));
    }
    return copy;
}

HRESULT Layer::AssociateResource(Resource* linked) {
    resource = linked ? linked->Self() : nullptr;
    // Asks the member rather than linked, so an empty Self() also gives -1.
    resourceID = resource ? resource->resourceID : -1;
    return 0;
}

HRESULT Layer::SetResource(const ResourcePtr& linked) {
    if (!linked) return port::d3d9::E_FAIL;
    // Setting the same resource again also leaves resourceID as it is, even if that has been
    // changed since.
    if (linked != resource) {
        resource = linked;
        resourceID = linked->resourceID;
    }
    return 0;
}

void Layer::GetWorldPosition(float* x, float* y, float* z) const {
    if (!x || !y || !z) return;
    // A player's frame sums its layers' positions once; a chain that comes back on itself is
    // summed once round.
    const ChainValues* values = ChainValues::Current();
    const ChainSum* found = values ? values->Find(*this) : nullptr;
    const ChainSum sum = found ? *found : SumChain(*this);
    *x = sum.x;
    *y = sum.y;
    *z = sum.z;
}

HRESULT Layer::SetParent(Layer* newParent) {
    if (LayerPtr old = parent.lock()) {
        // Expired entries lock to null, match nothing and stay in the list, so readers of children
        // have to lock and test what they take.
        std::erase_if(old->children, [this](const std::weak_ptr<Layer>& child) {
            LayerPtr alive = child.lock();
            return alive.get() == this;
        });
    }
    parent.reset();
    parentID = -1;
    if (newParent) {
        newParent->children.push_back(Self());
        // A copy of the id at this moment: a later change of the parent's layerID is not followed.
        parentID = newParent->layerID;
        parent = newParent->Self();
    }
    return 0;
}

int Layer::Seek(std::int32_t frame, const std::vector<ResourcePtr>& resources) {
    if (keyFrames.empty() || !resource) return 1;
    // Where spans overlap, the first in list order wins.
    for (std::size_t i = 0; i < keyFrames.size(); ++i)
        if (keyFrames[i]->Covers(frame)) return ApplyKeyFrame(int(i), resources);
    const KeyFrame& last = *keyFrames.back();
    // Added in 64 bits because begin plus length can pass the 32-bit range. With a last key frame
    // at 10 for 5 frames, frame 14 is covered and frame 15 answers 1; a frame before it that
    // nothing covers answers 0 and leaves the layer where it was.
    return std::int64_t(frame) >= std::int64_t(last.beginFrame) + last.activeLength ? 1 : 0;
}

int Layer::ApplyKeyFrame(int index, const std::vector<ResourcePtr>& resources) {
    if (index < 0 || std::size_t(index) >= keyFrames.size()) return 1;
    // While the key frame stays the same the position is not written again, so what a script did
    // to dst survives further seeks.
    if (index == m_currentKey) return 0;
    const KeyFrame& key = *keyFrames[std::size_t(index)];
    // prev is set along with dst, so the jump to a new key frame does not look like movement.
    dst_x = ox = prev_x = key.layerX;
    dst_y = oy = prev_y = key.layerY;
    dst_z = oz = prev_z = key.layerZ;
    m_currentKey = index;
    auto match = std::find_if(resources.begin(), resources.end(), [&key](const ResourcePtr& r) {
        return r && r->resourceID == key.resourceID;
    });
    // Without a match the layer keeps its former resource and resourceID, though the position has
    // already changed.
    if (match != resources.end()) {
        resourceID = key.resourceID;
        resource = *match;
    }
    return 0;
}

HRESULT Layer::Update() {
    if (instance.IsNull()) return port::d3d9::E_FAIL;
    // Has to come before the script: if dst_x is 100 and the script adds 5, prev_x is 100 and
    // dst_x 105 afterwards.
    prev_x = dst_x;
    prev_y = dst_y;
    prev_z = dst_z;
    script.CallUpdate();
    if (m_perFrame) m_perFrame();
    return 0;
}

HRESULT Layer::UpdateShapeQueue() {
    if (!visible) {
        m_shapeQueue.Clear();
        return 0;
    }
    float z = 0.0f;
    // The z is not kept, but GetWorldPosition writes nothing at all if one of its pointers is
    // null.
    GetWorldPosition(&worldX, &worldY, &z);
    m_shapeQueue.BuildSprites();
    return 0;
}

HRESULT Layer::DrawShapeQueue(float x, float y) {
    IGraphics* graphics = *GetGraphicsInstancePtr();
    // Most layers queue nothing: no filter to set and put back for them.
    if (!visible || !graphics || m_shapeQueue.BuiltCount() == 0) return 0;
    using namespace port::d3d9;
    constexpr D3DSAMPLERSTATETYPE Filters[] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER,
                                               D3DSAMP_MIPFILTER};
    DWORD kept[3];
    // A sampling_filter other than 1 means point filtering. All three filters of sampler 0 get the
    // same value.
    const DWORD filter = sampling_filter == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    for (int i = 0; i < 3; ++i) {
        kept[i] = graphics->GetSamplerState(0, Filters[i]);
        graphics->SetSamplerState(0, Filters[i], filter);
    }
    m_shapeQueue.Draw(worldX + x, worldY + y);
    for (int i = 0; i < 3; ++i) graphics->SetSamplerState(0, Filters[i], kept[i]);
    return 0;
}

Sqrat::Object Layer::GetScriptTable() const {
    if (instance.IsNull()) return Sqrat::Object();
    // The slot is null again after UnbindScript although instance stays set, so callers test the
    // result.
    return instance.GetSlot("script");
}

} // namespace Mise
