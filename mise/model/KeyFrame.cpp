/*
 * Stores, copies and times a key frame, which pairs a span of frames with an optional layout. The
 * binder handles the plain values as one record; Save then appends a flag byte and, if there is a
 * layout, the layout's own record. Load reads these back in the same order, so the two must change
 * together.
 */
#include "mise/model/KeyFrame.h"

#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/ObjectRecord.h"
#include "mise/binder/RecordIO.h"
#include "mise/model/ClassNames.h"

#include <climits>
#include <new>

namespace Mise {

// The layout and the lasting flag are not bound here: the layout follows the record separately,
// and lasting is never written by Save, though Clone copies it.
Binder<KeyFrame>& KeyFrame::StaticBinder() {
    static Binder<KeyFrame> binder(std::string(Names::KeyFrame.name), Names::KeyFrame.Alias(),
                                   [](TMemBinder<KeyFrame>& t) {
                                       t.AddValue("scriptFunction", &KeyFrame::scriptFunction);
                                       t.AddValue("resourceID", &KeyFrame::resourceID);
                                       t.AddValue("layerX", &KeyFrame::layerX);
                                       t.AddValue("layerY", &KeyFrame::layerY);
                                       t.AddValue("layerZ", &KeyFrame::layerZ);
                                       t.AddValue("beginFrame", &KeyFrame::beginFrame);
                                       t.AddValue("activeLength", &KeyFrame::activeLength);
                                   });
    return binder;
}

bool KeyFrame::Save(IFileIO* io) {
    // A value that is not written leaves the record short: the save has failed.
    bool written = false;
    if (!io || !StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    if (!WriteU8(io, layout ? 1 : 0)) return false;
    if (!layout) return true;
    IPropertyBinder* binder = layout->GetBinder();
    bool saved = false;
    return binder && WriteObject(io, *binder, *layout, &saved) && saved;
}

bool KeyFrame::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    // The values' outcome does not decide: a key frame missing a property keeps its default.
    if (!StaticBinder().LoadRecord(this, io)) return false;
    std::uint8_t hasLayout = 0;
    if (!ReadU8(io, hasLayout)) return false;
    // Without a stored layout the load succeeds and leaves the layout member as it was.
    if (hasLayout == 0) return true;
    SerializablePtr child = ReadObject(io, version);
    if (!child) return false;
    layout = AdoptLayout(std::move(child));
    return true;
}

bool KeyFrame::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<KeyFrame, BaseSerializable>(this, type, out);
}

// The layout is cloned through its own Clone rather than shared with the copy. A field added to
// the class must be added here too.
std::unique_ptr<KeyFrame> KeyFrame::Clone() const {
    std::unique_ptr<KeyFrame> copy(new (std::nothrow) KeyFrame());
    if (!copy) return nullptr;
    copy->scriptFunction = scriptFunction;
    copy->resourceID = resourceID;
    copy->beginFrame = beginFrame;
    copy->activeLength = activeLength;
    copy->layerX = layerX;
    copy->layerY = layerY;
    copy->layerZ = layerZ;
    copy->lasting = lasting;
    if (layout) copy->layout = layout->Clone();
    return copy;
}

std::unique_ptr<KeyFrame> KeyFrame::Lasting() {
    std::unique_ptr<KeyFrame> key(new (std::nothrow) KeyFrame());
    if (!key) return nullptr;
    key->activeLength = INT32_MAX;
    key->lasting = true;
    return key;
}

// The end is exclusive: beginFrame 10 with activeLength 5 covers frames 10 to 14, and a length of
// 0 covers none. The sum is taken in 64 bits because Lasting sets the length to INT32_MAX, which
// would overflow 32 bits with any beginFrame above 0.
bool KeyFrame::Covers(std::int32_t frame) const {
    return beginFrame <= frame && std::int64_t(frame) < std::int64_t(beginFrame) + activeLength;
}

} // namespace Mise
