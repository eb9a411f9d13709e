#pragma once
// The binder of one stored class, as seen by code that knows the class only by its name or
// class id: its registered name, its schema, and new objects of it.
#include "mise/binder/Schema.h"

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace Mise {

class IFileIO;
class ISerializable;

class IPropertyBinder {
public:
    virtual ~IPropertyBinder() = default;
    virtual const std::type_info& GetTypeInfo() const = 0;
    // The name new records are written under (its class id precedes every child record).
    virtual const std::string& GetName() const = 0;
    virtual bool ReadSchema(IFileIO* io, bool extended) = 0;
    virtual bool WriteSchema(IFileIO* io, bool extended) = 0;
    // The stored properties, in the order the schema lists them: name and type code (TypeCode),
    // and the type hash, size and offset that the extended schema carries.
    virtual std::vector<SchemaEntry> GetSchemaEntries() const = 0;
    // A new default-constructed object that the caller owns (let go through its Release);
    // false with out null when it cannot be made.
    virtual bool Create(ISerializable** out) = 0;
    // A property of an object of this class as text, the property found as the schema reader
    // finds it; false when the object is not of this class, there is no such property or the
    // text does not convert (the member is then unchanged).
    virtual bool ToString(ISerializable* object, std::string_view name, std::string& out) = 0;
    virtual bool FromString(ISerializable* object, std::string_view name,
                            const std::string& text) = 0;
};

} // namespace Mise
