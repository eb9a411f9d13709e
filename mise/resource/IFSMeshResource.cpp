/*
 * Gives a document resource a mesh that is kept in the document itself. The resource's record and
 * the mesh's follow one another in the stream, and loading reads them in the same order. The
 * arrays, their limits and their stored form belong to the mesh member; this class adds the
 * resource values, the script class and copying.
 */
#include "mise/resource/IFSMeshResource.h"

#include "mise/binder/FlexibleClass.h"
#include "mise/model/ClassNames.h"

#include <new>

namespace Mise {

Binder<IFSMeshResource>& IFSMeshResource::StaticBinder() {
    static Binder<IFSMeshResource> binder(std::string(Names::IFSMeshResource.name),
                                          Names::IFSMeshResource.Alias(),
                                          &RegisterResourceValues<IFSMeshResource>);
    return binder;
}

bool IFSMeshResource::Save(IFileIO* io) {
    bool written = false;
    // The written flag is checked beside the result: the mesh must not be saved without the record
    // that Load reads ahead of it.
    if (!io || !StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    return mesh.Save(io);
}

bool IFSMeshResource::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    return mesh.Load(io, version);
}

// The script description spells the number out as text, so changing the cap stops the build until
// both agree.
static_assert(IFSResourceInfo::kMaxCount == 1048576, "ResizeBuffer's description names the cap");

HRESULT IFSMeshResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    try {
        SqratEx::FlexibleClass<IFSMeshResource, SqratEx::MiseResourceAllocator<IFSMeshResource>>(
            vm, "Mise::IFSMeshResource")
            .Doc("a mesh of points and indices that a mesh layout draws")
            .Func("ResizeBuffer", &IFSMeshResource::ResizeBuffer,
                  "(points, indices) resizes the mesh; false, changing nothing, for a "
                  "negative count or one past 1048576 (the most points, and the most indices, "
                  "a mesh holds)")
            .Var("resourceID", ScriptMember<IFSMeshResource>(&Resource::resourceID),
                 "its id in the document")
            .Var("stName", ScriptMember<IFSMeshResource>(&Resource::stName), "its name");
    } catch (const Sqrat::Exception&) {
        // A binding error becomes a result code here instead of leaving the method as an
        // exception.
        return port::d3d9::E_FAIL;
    }
    return 0;
}

ResourcePtr IFSMeshResource::Clone() {
    auto* copy = new (std::nothrow) IFSMeshResource();
    if (!copy) return nullptr;
    // This covers the values common to resources; the mesh is this class's own and has to be
    // copied separately.
    CopyResourceValues(*copy);
    copy->mesh = mesh;
    return copy->Self();
}

} // namespace Mise
