#pragma once
// A document resource that holds a mesh: an indexed face set stored inside the document, which
// scripts can resize. It has no content to load, release or restore.
#include "mise/binder/Binder.h"
#include "mise/model/Resource.h"
#include "mise/resource/IFSResourceInfo.h"

#include <string>

namespace Mise {

class IFSMeshResource final : public Resource {
public:
    static Binder<IFSMeshResource>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    // The record, then the mesh's; the outcome is false when either fails.
    bool Save(IFileIO* io) override;
    // Version 1 only; the outcome is the mesh's.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;

    HRESULT RegisterClass(HSQUIRRELVM vm) override;
    HRESULT SetToTable(const Sqrat::Object& table, const char* name) override {
        return SetToTableAs(this, table, name);
    }
    HRESULT AddToTable(const Sqrat::Object& table, const char* name) override {
        return AddToTableAs(this, table, name);
    }
    int PushInstance(HSQUIRRELVM vm) override { return PushInstanceAs(this, vm); }
    // The stored values and a copy of the mesh, which changes apart from this one.
    ResourcePtr Clone() override;
    std::string GetTypeName() override { return "@IFS"; }
    void PreDraw() override {}
    void PostDraw() override {}
    void Update(int) override {}
    void BeginStage(int) override {}
    void EndStage() override {}

    // The script method: the mesh's Resize. A negative count is refused (false) and changes
    // nothing.
    bool ResizeBuffer(int pointCount, int indexCount) {
        return mesh.Resize(pointCount, indexCount);
    }

    IFSResourceInfo mesh;
};

} // namespace Mise
