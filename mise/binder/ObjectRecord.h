#pragma once
// Object records and polymorphic children. An object record is the schema flag byte (the
// resource descriptors leave it out), the schema, the values in schema order and whatever the
// class adds; a polymorphic child is the u32 class id of its registered name and its record.
#include "mise/binder/ISerializable.h"

#include <cstdint>

namespace Mise {

class IFileIO;
class IPropertyBinder;

enum class RecordForm {
    Flagged,   // schema flag byte first (written 1; 0 means no schema follows)
    Unflagged, // schema and values always follow
};

// The only version a document's records are read with.
constexpr int RecordVersion = 1;

// Children nested deeper than this (the outermost child read by ReadObject is level 1) are
// refused: a damaged or hostile document cannot make the reading recurse without end.
constexpr int MaxObjectNesting = 64;

// Reads a class id, makes an object of that class and loads it with the version. Null when
// the id cannot be read or names no class (only the four id bytes are consumed then), or when
// the object cannot be made or loaded (it is let go again). A child beyond MaxObjectNesting
// is null too; the stream is then moved to its end, since nothing tells where the child ends.
SerializablePtr ReadObject(IFileIO* io, int version);

// The class id of the child's registered name; the child's own Save follows it.
bool WriteClassId(IFileIO* io, const IPropertyBinder& binder);

// A polymorphic child: the class id of the binder's registered name, then the child's Save.
// False when the id cannot be written (which fails the parent); *saved tells what the
// child's Save answered, which some parents make part of their own outcome.
bool WriteObject(IFileIO* io, const IPropertyBinder& binder, ISerializable& child,
                 bool* saved = nullptr);

// The fewest bytes a polymorphic child takes (its class id and a schema flag), to bound a
// stored count of children with ReadCount.
constexpr std::uint32_t MinChildBytes = 5;

} // namespace Mise
