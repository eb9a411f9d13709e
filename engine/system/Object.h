// Base of every engine class that scripts can create. Each holds the System it was made for,
// found through the VM it was constructed from; null when that VM has no System.
#pragma once

#include "squirrel/include/squirrel.h"

#include <memory>

namespace Tarn {

class ISystem;

// The script error of engine objects and natives that need a System which is not (or no longer)
// there.
inline constexpr const char* kNoSystemText = "The engine system is not available.";

class Object {
public:
    Object() = default;
    explicit Object(HSQUIRRELVM vm);
    virtual ~Object();

    // The System while it exists and is still bound to its VM; null before binding, after its
    // Shutdown and after its end. Scripts may keep objects past all three, and such objects
    // must not reach into devices the System has let go of.
    ISystem* LiveSystem() const;
    // LiveSystem, or the script error kNoSystemText (thrown as Sqrat::Exception).
    ISystem& RequireSystem() const;
    // The System object itself while it exists, bound or not.
    std::shared_ptr<ISystem> SystemRef() const { return systemRef_.lock(); }

    ISystem* system = nullptr;

private:
    std::weak_ptr<ISystem> systemRef_;
};

} // namespace Tarn
