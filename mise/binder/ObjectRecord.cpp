#include "mise/binder/ObjectRecord.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/RecordIO.h"

namespace Mise {

SerializablePtr ReadObject(IFileIO* io, int version) {
    std::uint32_t id = 0;
    if (!ReadU32(io, id)) return nullptr;
    SerializablePtr object = CreateByClassId(id);
    if (!object || !object->Load(io, version)) return nullptr;
    return object;
}

bool WriteClassId(IFileIO* io, const IPropertyBinder& binder) {
    return WriteU32(io, ClassId(binder.GetName()));
}

bool WriteObject(IFileIO* io, const IPropertyBinder& binder, ISerializable& child, bool* saved) {
    if (saved) *saved = false;
    if (!WriteClassId(io, binder)) return false;
    bool ok = child.Save(io);
    if (saved) *saved = ok;
    return true;
}

} // namespace Mise
