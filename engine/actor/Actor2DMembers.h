#pragma once
// The members of the script class Actor2D beyond its fields and life-cycle methods: tasks and
// callbacks, the forwarded controller properties, key-frame points, playback and collision
// forwarding, and the class's static property binders.
#include "engine/script/ScriptArgs.h"

#include <span>

namespace Tarn {

class Actor2D;

// Methods bound as raw natives (the binding layer's guard turns their type errors into script
// errors).
std::span<const ScriptArgs::NativeEntry> Actor2DMethodNatives();
// Functions of the class itself (they add properties to every actor), called on the class or on
// any actor.
std::span<const ScriptArgs::NativeEntry> Actor2DClassNatives();
// Adds the forwarded and point properties to the bound class Actor2D of vm.
void AddActor2DProperties(HSQUIRRELVM vm);

// A key-frame point (px, py) in world coordinates: scaled about the actor's offset, facing
// applied, turned by rz about the offset point.
void ActorPointToWorld(const Actor2D& actor, float px, float py, float& x, float& y);

} // namespace Tarn
