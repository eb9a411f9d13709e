#include "mise/binder/ObjectRecord.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/binder/IPropertyBinder.h"
#include "mise/binder/RecordIO.h"

namespace Mise {

namespace {
// Children are read by the Load of their parent on the same thread, so the nesting of the
// reads in progress on a thread is the nesting of the records.
thread_local int t_nesting = 0;

struct NestingLevel {
    NestingLevel() { ++t_nesting; }
    ~NestingLevel() { --t_nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};
} // namespace

SerializablePtr ReadObject(IFileIO* io, int version) {
    std::uint32_t id = 0;
    if (!ReadU32(io, id)) return nullptr;
    SerializablePtr object = CreateByClassId(id);
    if (!object) return nullptr;
    if (t_nesting >= MaxObjectNesting) {
        SkipToEnd(io);
        return nullptr;
    }
    NestingLevel level;
    if (!object->Load(io, version)) return nullptr;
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
