#pragma once
// Contact points as scripts receive them: one script array, refilled for each report, whose
// elements are IndexVector3 copies. A script that keeps the array or a point keeps values that
// never change under it, whatever the engine's own storage does next.
#include "squirrel/include/squirrel.h"

#include <cstdint>

namespace Tarn {

// A point on the other box, in world coordinates, and that box's index.
struct ContactPoint {
    float x, y, z;
    std::int32_t index;
};

class Actor2D;

// The arguments of a contact report: (first, second, points), or (first, points) without a
// second actor.
struct ContactReport {
    Actor2D* first;
    Actor2D* second;
    HSQOBJECT points;

    // A ScriptFunction::PushArguments over a ContactReport; pushes fewer than asked when an
    // actor's instance has gone, so the call is not made.
    static SQInteger Push(HSQUIRRELVM vm, void* report);
};

class ContactPoints {
public:
    ContactPoints();
    ~ContactPoints();
    ContactPoints(const ContactPoints&) = delete;
    ContactPoints& operator=(const ContactPoints&) = delete;

    // Resizes the array (made in vm on first use; any thread of one VM) to count and fills it;
    // false when it cannot be resized.
    bool Fill(HSQUIRRELVM vm, const ContactPoint* points, std::uint32_t count);
    const HSQOBJECT& Handle() const { return array_; }

private:
    HSQUIRRELVM vm_ = nullptr;
    HSQOBJECT array_;
};

} // namespace Tarn
