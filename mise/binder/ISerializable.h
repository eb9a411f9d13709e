#pragma once
// Every object a document stores: written and read as an object record, asked for its concrete
// class without run-time type information, and deleted through itself.
#include <memory>
#include <typeinfo>

namespace Mise {

class IFileIO;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual bool Save(IFileIO* io) = 0;
    virtual bool Load(IFileIO* io, int version) = 0;
    // Stores this object, converted to the asked type, into out when the class answers it.
    virtual bool QueryInterface(const std::type_info& type, void** out) = 0;
    // Deletes the object.
    virtual void Release() = 0;
};

struct SerializableRelease {
    void operator()(ISerializable* object) const {
        if (object) object->Release();
    }
};

// Sole owner of a stored object that is let go through its own Release.
using SerializablePtr = std::unique_ptr<ISerializable, SerializableRelease>;

// The object as its concrete class, or null when it does not answer to that class.
template <class T> T* QueryAs(ISerializable* object) {
    void* out = nullptr;
    if (!object || !object->QueryInterface(typeid(T), &out)) return nullptr;
    return static_cast<T*>(out);
}

} // namespace Mise
