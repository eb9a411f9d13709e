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

} // namespace Mise
