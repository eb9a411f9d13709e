#pragma once
// A document resource that holds a mesh: an indexed face set stored inside the document, which
// scripts can resize. It has no content to load, release or restore.
#include "mise/resource/ResourceKind.h"
#include "mise/resource/IFSResourceInfo.h"

#include <string>

namespace Mise {

class IFSMeshResource final : public ResourceKind<IFSMeshResource> {
public:
    static Binder<IFSMeshResource>& StaticBinder();
    // The record, then the mesh's; the outcome is false when either fails.
    bool Save(IFileIO* io) override;
    // Version 1 only; the outcome is the mesh's.
    bool Load(IFileIO* io, int version) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    // The stored values and a copy of the mesh, which changes apart from this one.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return "@IFS"; }

    // The script method: the mesh's Resize. A negative count, or one past
    // IFSResourceInfo::kMaxCount, is refused (false) and changes nothing.
    bool ResizeBuffer(int pointCount, int indexCount) {
        return mesh.Resize(pointCount, indexCount);
    }

    IFSResourceInfo mesh;
};

} // namespace Mise
