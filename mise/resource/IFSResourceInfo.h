#pragma once
// An indexed face set carried inside a document: an array of points and an array of indices
// into it. Unlike the other descriptors it names no file; its geometry is stored with it, after
// the descriptor's values.
#include "mise/binder/Binder.h"
#include "mise/model/ResourceInfo.h"

#include <cstdint>
#include <vector>

namespace Mise {

class IFSResourceInfo final : public ResourceInfo {
public:
    // Stored and copied as three raw 32-bit words.
    struct Point {
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };

    static Binder<IFSResourceInfo>& StaticBinder();
    IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(IFileIO* io) override { return SaveInfo(this, io); }
    // Arrays cut short fail, keeping the elements read before the cut.
    bool Load(IFileIO* io, int) override { return LoadInfo(this, io); }
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }

    // The geometry travels in the record: there is nothing to load.
    bool LoadResource(const char*, bool) override { return true; }
    // Empties both arrays.
    bool ReleaseResource() override;

    // The most points, and the most indices, Resize grows a mesh to: far more than a document's
    // mesh holds, and 16 MiB at most, so a careless size cannot take the machine's memory.
    static constexpr int kMaxCount = 1 << 20;

    // Surplus elements are dropped, new points are (0, 0, 0) and new indices 0; what stays keeps
    // its value. A negative count, one past kMaxCount (or one that cannot be held) changes
    // nothing and is false.
    bool Resize(int pointCount, int indexCount);

    std::vector<Point> points;
    std::vector<std::uint32_t> indices;

protected:
    bool SaveExtras(IFileIO* io) override;
    bool LoadExtras(IFileIO* io) override;
};

} // namespace Mise
