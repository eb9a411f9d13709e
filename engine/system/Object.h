// Base of every engine class that scripts can create. Each holds the System it was made for,
// found through the VM it was constructed from; null when that VM has no System.
#pragma once

#include "squirrel/include/squirrel.h"

namespace Tarn {

class ISystem;

class Object {
public:
    Object() = default;
    explicit Object(HSQUIRRELVM vm);
    virtual ~Object();

    ISystem* system = nullptr;
};

} // namespace Tarn
