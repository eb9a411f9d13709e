/*
 * Registers the input classes with the script VM through one entry point. DeviceMapping is bound
 * here straight onto the platform's assignment struct; the other classes bring their own register
 * functions, which are called in turn on the same table. A script fills in a DeviceMapping and
 * passes it to a device's SetDeviceAssign.
 */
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

// Var binds by member pointer, and no value is checked at this point. The last three names share
// b11's pointer, so writing 7 to rotate makes b11, axis_digital and axis_analog read 7 too.
void RegisterDeviceMapping(Sqrat::TableBase& table) {
    using M = VL4::INPUTDEVICEASSIGN;
    Sqrat::Class<M> c(table.GetVM(), "DeviceMapping");
    c.Doc("the key assignment of one input device: a device and the code of each input, a [key "
          "code](#key-codes) for the keyboard, a [joystick code](#joystick-codes) for a joystick "
          "(negative: unassigned)")
        .Var("device", &M::device, "-2 none, -1 the keyboard, 0 and up a joystick's index")
        .Var("up", &M::up, "the code of up")
        .Var("down", &M::down, "the code of down")
        .Var("left", &M::left, "the code of left")
        .Var("right", &M::right, "the code of right")
        .Var("analog_x", &M::analog_x, "the axis read as the analog x")
        .Var("analog_y", &M::analog_y, "the axis read as the analog y")
        .Var("rotate_x", &M::rotate_x, "the axis read as the rotation x")
        .Var("rotate_y", &M::rotate_y, "the axis read as the rotation y")
        .Var("b0", &M::b0, "the code of button 0")
        .Var("b1", &M::b1, "the code of button 1")
        .Var("b2", &M::b2, "the code of button 2")
        .Var("b3", &M::b3, "the code of button 3")
        .Var("b4", &M::b4, "the code of button 4")
        .Var("b5", &M::b5, "the code of button 5")
        .Var("b6", &M::b6, "the code of button 6")
        .Var("b7", &M::b7, "the code of button 7")
        .Var("b8", &M::b8, "the code of button 8")
        .Var("b9", &M::b9, "the code of button 9")
        .Var("b10", &M::b10, "the code of button 10")
        .Var("b11", &M::b11, "the code of button 11")
        // Three further names of the last button field, not fields of their own.
        .Var("axis_digital", &M::b11, "another name of b11")
        .Var("axis_analog", &M::b11, "another name of b11")
        .Var("rotate", &M::b11, "another name of b11");
    table.Bind("DeviceMapping", c);
}

} // namespace

// DeviceMapping goes first, as the device classes take it as an argument. The recorder goes last,
// after the three device classes its SetDevice looks for.
void RegisterInputClasses(Sqrat::TableBase& table) {
    RegisterDeviceMapping(table);
    RegisterInputState(table);
    RegisterInputGlobal(table);
    RegisterInputSingle(table);
    RegisterInputMulti(table);
    RegisterInputRecorder(table);
}

} // namespace Tarn
