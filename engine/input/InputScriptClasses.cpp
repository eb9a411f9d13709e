#include "engine/input/InputScriptClasses.h"

#include "engine/input/InputGlobal.h"
#include "engine/input/InputMulti.h"
#include "engine/input/InputRecorder.h"
#include "engine/input/InputSingle.h"
#include "engine/input/InputState.h"
#include "platform/input/InputDeviceAssign.h"
#include "sqrat/Class.h"

namespace Tarn {

namespace {

void RegisterDeviceMapping(Sqrat::TableBase& table) {
    using M = VL4::INPUTDEVICEASSIGN;
    Sqrat::Class<M> c(table.GetVM(), "DeviceMapping");
    c.Var("device", &M::device)
        .Var("up", &M::up)
        .Var("down", &M::down)
        .Var("left", &M::left)
        .Var("right", &M::right)
        .Var("analog_x", &M::analog_x)
        .Var("analog_y", &M::analog_y)
        .Var("rotate_x", &M::rotate_x)
        .Var("rotate_y", &M::rotate_y)
        .Var("b0", &M::b0)
        .Var("b1", &M::b1)
        .Var("b2", &M::b2)
        .Var("b3", &M::b3)
        .Var("b4", &M::b4)
        .Var("b5", &M::b5)
        .Var("b6", &M::b6)
        .Var("b7", &M::b7)
        .Var("b8", &M::b8)
        .Var("b9", &M::b9)
        .Var("b10", &M::b10)
        .Var("b11", &M::b11)
        // Three further names of the last button field, not fields of their own.
        .Var("axis_digital", &M::b11)
        .Var("axis_analog", &M::b11)
        .Var("rotate", &M::b11);
    table.Bind("DeviceMapping", c);
}

} // namespace

void RegisterInputClasses(Sqrat::TableBase& table) {
    RegisterDeviceMapping(table);
    RegisterInputState(table);
    RegisterInputGlobal(table);
    RegisterInputSingle(table);
    RegisterInputMulti(table);
    RegisterInputRecorder(table);
}

} // namespace Tarn
