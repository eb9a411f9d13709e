#include "engine/system/Object.h"

#include "engine/system/ISystem.h"

namespace Tarn {

Object::Object(HSQUIRRELVM vm) : system(FindSystem(vm)) {}

Object::~Object() = default;

} // namespace Tarn
