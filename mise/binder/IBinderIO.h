#pragma once
// The schema half of a property table, reachable without knowing the stored class.
namespace Mise {

class IFileIO;

class IBinderIO {
public:
    virtual ~IBinderIO() = default;
    // Reads a schema and decides, entry by entry, how the values that follow are read.
    // False when the schema is damaged or cut short; the values are then not read at all.
    virtual bool ReadSchema(IFileIO* io, bool extended) = 0;
    // The extended block (type hash, size and offset of each property) is only written when
    // asked for; no document of ours asks.
    virtual bool WriteSchema(IFileIO* io, bool extended) = 0;
};

} // namespace Mise
