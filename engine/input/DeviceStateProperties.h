// The state record of a logical device as script properties: every script device class reads and
// writes the fields of its record directly, under the same names.
#pragma once

#include "platform/input/InputDeviceState.h"
#include "sqrat/Class.h"

#include <cstdint>

namespace Tarn {

// Mixed into a device class T whose GetState() returns its record; the accessors are members so
// that the binding can call them on the instance.
template <class T> class DeviceStateAccess {
public:
    // The field is a template argument, so each field gets its own plain member function, which is
    // the form the binding takes. Integer and float fields need separate templates because the
    // type of the member pointer is part of the parameter.
    template <std::int32_t VL4::INPUTDEVICESTATE::*F> std::int32_t GetInt() {
        return Record().*F;
    }
    // Writes straight into the live record, with no range check; the value stays until the device
    // code or another write replaces it.
    template <std::int32_t VL4::INPUTDEVICESTATE::*F> void SetInt(std::int32_t v) {
        Record().*F = v;
    }
    template <float VL4::INPUTDEVICESTATE::*F> float GetFloat() { return Record().*F; }
    template <float VL4::INPUTDEVICESTATE::*F> void SetFloat(float v) { Record().*F = v; }

private:
    // T must derive from DeviceStateAccess<T> for this cast to be valid, and its GetState() must
    // not return null, since the result is dereferenced unchecked.
    VL4::INPUTDEVICESTATE& Record() { return *static_cast<T*>(this)->GetState(); }
};

// Adds the record's fields to a class that is still being built; T needs DeviceStateAccess<T> as
// an accessible base.
template <class T, class A> void BindDeviceStateProperties(Sqrat::Class<T, A>& c) {
    using S = VL4::INPUTDEVICESTATE;
    using Access = DeviceStateAccess<T>;
// The field name is also the script name: b0 becomes the property "b0" with GetInt<&S::b0> and
// SetInt<&S::b0>, so renaming a field changes what scripts see. The word template is required
// because Access depends on T.
#define KST_STATE_INT(name, text)                                                                  \
    c.Prop(#name, &Access::template GetInt<&S::name>, &Access::template SetInt<&S::name>, text)
#define KST_STATE_FLOAT(name, text)                                                                \
    c.Prop(#name, &Access::template GetFloat<&S::name>, &Access::template SetFloat<&S::name>, text)
    // Counts rather than flags: -3 means left has been held for three updates, and 0 means neither
    // direction is held.
    KST_STATE_INT(x, "updates left (negative) or right (positive) has been held");
    KST_STATE_INT(y, "updates up (negative) or down (positive) has been held");
    KST_STATE_INT(b0, "updates button 0 has been held");
    KST_STATE_INT(b1, "updates button 1 has been held");
    KST_STATE_INT(b2, "updates button 2 has been held");
    KST_STATE_INT(b3, "updates button 3 has been held");
    KST_STATE_INT(b4, "updates button 4 has been held");
    KST_STATE_INT(b5, "updates button 5 has been held");
    KST_STATE_INT(b6, "updates button 6 has been held");
    KST_STATE_INT(b7, "updates button 7 has been held");
    KST_STATE_INT(b8, "updates button 8 has been held");
    KST_STATE_INT(b9, "updates button 9 has been held");
    KST_STATE_INT(b10, "updates button 10 has been held");
    KST_STATE_INT(b11, "updates button 11 has been held");
    // The release fields keep a count for one update after the held count itself is gone, so a
    // script can tell a short press from a long one.
    KST_STATE_INT(xr, "for one update after x is let go: its count then");
    KST_STATE_INT(yr, "for one update after y is let go: its count then");
    KST_STATE_INT(b0r, "for one update after button 0 is let go: how long it was held");
    KST_STATE_INT(b1r, "for one update after button 1 is let go: how long it was held");
    KST_STATE_INT(b2r, "for one update after button 2 is let go: how long it was held");
    KST_STATE_INT(b3r, "for one update after button 3 is let go: how long it was held");
    KST_STATE_INT(b4r, "for one update after button 4 is let go: how long it was held");
    KST_STATE_INT(b5r, "for one update after button 5 is let go: how long it was held");
    KST_STATE_INT(b6r, "for one update after button 6 is let go: how long it was held");
    KST_STATE_INT(b7r, "for one update after button 7 is let go: how long it was held");
    KST_STATE_INT(b8r, "for one update after button 8 is let go: how long it was held");
    KST_STATE_INT(b9r, "for one update after button 9 is let go: how long it was held");
    KST_STATE_INT(b10r, "for one update after button 10 is let go: how long it was held");
    KST_STATE_INT(b11r, "for one update after button 11 is let go: how long it was held");
    KST_STATE_FLOAT(ax, "the analog stick's x, -1 to 1");
    KST_STATE_FLOAT(ay, "the analog stick's y, -1 to 1");
    // InputGlobal fills this with atan2(ay, ax), so there it lies between -pi and pi: ax 0 with ay
    // 1 gives about 1.571.
    KST_STATE_FLOAT(direction, "the analog stick's angle, in radians");
    KST_STATE_FLOAT(power, "how far the analog stick is pushed, 0 to 1");
#undef KST_STATE_INT
#undef KST_STATE_FLOAT
}

} // namespace Tarn
