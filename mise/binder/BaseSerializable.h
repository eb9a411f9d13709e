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

} // namespace Mise
