#pragma once
// Base of every stored class. It answers no type itself: each class answers its own (and the
// stored bases its documents say) and then asks its direct base.
#include "mise/binder/ISerializable.h"

namespace Mise {

class BaseSerializable : public ISerializable {
public:
    bool QueryInterface(const std::type_info&, void** out) override {
        if (out) *out = nullptr;
        return false;
    }
};

// The QueryInterface of a stored class T: T itself, and otherwise what its direct base Base
// answers. A null out is false.
template <class T, class Base>
bool QueryOwnThenBase(T* self, const std::type_info& type, void** out) {
    if (!out) return false;
    if (type == typeid(T)) {
        *out = self;
        return true;
    }
    return self->Base::QueryInterface(type, out);
}

} // namespace Mise
