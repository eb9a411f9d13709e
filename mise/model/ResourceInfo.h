#pragma once
// Base of the descriptors some resources embed to say which file their content comes from.
// A descriptor record has no schema flag: schema and values always follow, then the kind's
// extras. The stored path is kept exactly as the document wrote it (separators, drive letters)
// and written back unchanged; it is resolved against the game folder only when it is used.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"

#include <cstdint>
#include <string>

namespace Mise {

class IPropertyBinder;

class ResourceInfo : public BaseSerializable {
public:
    ResourceInfo() = default;
    ResourceInfo(const ResourceInfo&) = default;
    ResourceInfo& operator=(const ResourceInfo&) = default;

    virtual IPropertyBinder* GetBinder() = 0;
    // Loads the content from ResolvePath(baseDir). Without reload an already loaded descriptor
    // answers true at once; with it, what is loaded is released first.
    virtual bool LoadResource(const char* baseDir, bool reload) = 0;
    virtual bool ReleaseResource() = 0;

    // The game-folder path of the content: the stored path with '/' separators, after baseDir
    // when it is relative, taken into the game folder when it is absolute (a drive or the root),
    // "." and ".." steps folded (StoredPathInGameFolder). Empty when nothing of it lies in the
    // game folder: such a path is never opened.
    std::string ResolvePath(const char* baseDir) const;

    // Every kind stores these three, registered in this order.
    template <class Kind> static void RegisterInfoValues(TMemBinder<Kind>& table) {
        table.AddValue("resourceID", &ResourceInfo::resourceID);
        table.AddValue("stFilePath", &ResourceInfo::stFilePath);
        table.AddValue("stFileExt", &ResourceInfo::stFileExt);
    }

    std::uint32_t resourceID = 0;
    std::string stFilePath;
    std::string stFileExt;

protected:
    // The kinds' Save and Load: the record without a flag, then the kind's extras. Save fails
    // with any write. The version is not consulted. Load is false only when the values' end cannot
    // be found (the stream is then at its end) or the extras fail.
    template <class Kind> bool SaveInfo(Kind* self, IFileIO* io) {
        bool written = false;
        if (!io || !Kind::StaticBinder().SaveRecord(self, io, &written, RecordForm::Unflagged) ||
            !written)
            return false;
        return SaveExtras(io);
    }
    template <class Kind> bool LoadInfo(Kind* self, IFileIO* io) {
        if (!io) return false;
        if (!Kind::StaticBinder().LoadRecord(self, io, nullptr, RecordForm::Unflagged))
            return false;
        return LoadExtras(io);
    }
    virtual bool SaveExtras(IFileIO*) { return true; }
    virtual bool LoadExtras(IFileIO*) { return true; }
};

} // namespace Mise
