#pragma once
// The 16 floats of a matrix instance (`Matrix` or `D3DMatrix`) that a camera copies a matrix
// into; anything else is refused rather than written.
#include "engine/script/SqMatrix.h"
#include "port/dxmath/XMFLOAT4X4.h"
#include "sqrat/sqrat.h"

#include <cstring>

namespace Tarn::Renderer {

inline float* CameraMatrixArgument(HSQUIRRELVM vm, SQInteger idx) {
    if (sq_gettype(vm, idx) != OT_INSTANCE) return nullptr;
    SQUserPointer up = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(vm, idx, &up, Sqrat::ClassType<SqMatrix>::Tag())) && up)
        return static_cast<SqMatrix*>(up)->Data();
    sq_reseterror(vm);
    if (SQ_SUCCEEDED(
            sq_getinstanceup(vm, idx, &up, Sqrat::ClassType<port::dxmath::XMFLOAT4X4>::Tag())) &&
        up)
        return &static_cast<port::dxmath::XMFLOAT4X4*>(up)->m[0][0];
    sq_reseterror(vm);
    return nullptr;
}

// GetViewMatrix and its kind: copies the camera's stored matrix M (a float[16] member of C or
// of a base of C) into the argument.
template <class C, auto M> SQInteger CopyMatrixNative(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 2) return sq_throwerror(vm, "wrong number of parameters");
    return Sqrat::detail::Guard(vm, [&] {
        C* self = Sqrat::ClassType<C>::Get(vm, 1, false);
        float* out = CameraMatrixArgument(vm, 2);
        if (!out) return sq_throwerror(vm, "Invalid arguments.");
        std::memcpy(out, self->*M, sizeof(float) * 16);
        return SQInteger(0);
    });
}

} // namespace Tarn::Renderer
