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
    template <std::int32_t VL4::INPUTDEVICESTATE::*F> std::int32_t GetInt() {
        return Record().*F;
    }
    template <std::int32_t VL4::INPUTDEVICESTATE::*F> void SetInt(std::int32_t v) {
        Record().*F = v;
    }
    template <float VL4::INPUTDEVICESTATE::*F> float GetFloat() { return Record().*F; }
    template <float VL4::INPUTDEVICESTATE::*F> void SetFloat(float v) { Record().*F = v; }

private:
    VL4::INPUTDEVICESTATE& Record() { return *static_cast<T*>(this)->GetState(); }
};

template <class T, class A> void BindDeviceStateProperties(Sqrat::Class<T, A>& c) {
    using S = VL4::INPUTDEVICESTATE;
    using Access = DeviceStateAccess<T>;
#define KST_STATE_INT(name)                                                                        \
    c.Prop(#name, &Access::template GetInt<&S::name>, &Access::template SetInt<&S::name>)
#define KST_STATE_FLOAT(name)                                                                      \
    c.Prop(#name, &Access::template GetFloat<&S::name>, &Access::template SetFloat<&S::name>)
    KST_STATE_INT(x);
    KST_STATE_INT(y);
    KST_STATE_INT(b0);
    KST_STATE_INT(b1);
    KST_STATE_INT(b2);
    KST_STATE_INT(b3);
    KST_STATE_INT(b4);
    KST_STATE_INT(b5);
    KST_STATE_INT(b6);
    KST_STATE_INT(b7);
    KST_STATE_INT(b8);
    KST_STATE_INT(b9);
    KST_STATE_INT(b10);
    KST_STATE_INT(b11);
    KST_STATE_INT(xr);
    KST_STATE_INT(yr);
    KST_STATE_INT(b0r);
    KST_STATE_INT(b1r);
    KST_STATE_INT(b2r);
    KST_STATE_INT(b3r);
    KST_STATE_INT(b4r);
    KST_STATE_INT(b5r);
    KST_STATE_INT(b6r);
    KST_STATE_INT(b7r);
    KST_STATE_INT(b8r);
    KST_STATE_INT(b9r);
    KST_STATE_INT(b10r);
    KST_STATE_INT(b11r);
    KST_STATE_FLOAT(ax);
    KST_STATE_FLOAT(ay);
    KST_STATE_FLOAT(direction);
    KST_STATE_FLOAT(power);
#undef KST_STATE_INT
#undef KST_STATE_FLOAT
}

} // namespace Tarn
