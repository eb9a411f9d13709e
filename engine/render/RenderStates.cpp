#include "engine/render/RenderStates.h"

#include "platform/gfx/IGraphicsContext.h"
#include "sqrat/Binding.h"

namespace Tarn::Renderer {

namespace {

// The lookup rides as the closure's one free variable, which sits on top of the arguments: an
// argument exists when the stack holds this, it and the free variable.
constexpr SQInteger kTopWithArgument = 3;

// A flag is set only by a script bool; anything else (or nothing) leaves the state alone.
bool BoolArg(HSQUIRRELVM vm, bool* out) {
    if (sq_gettop(vm) < kTopWithArgument || sq_gettype(vm, 2) != OT_BOOL) return false;
    SQBool b = SQFalse;
    sq_getbool(vm, 2, &b);
    *out = b == SQTrue;
    return true;
}

// An integer, or a float truncated toward zero; a float no integer can hold is refused.
bool IntArg(HSQUIRRELVM vm, int* out) {
    if (sq_gettop(vm) < kTopWithArgument) return false;
    switch (sq_gettype(vm, 2)) {
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, 2, &i);
        *out = int(i);
        return true;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, 2, &f);
        if (!(f > -2147483648.0f && f < 2147483648.0f)) return false;
        *out = int(f);
        return true;
    }
    default:
        return false;
    }
}

template <void (*Apply)(VL4::IGraphicsContext&, bool)> SQInteger FlagNative(HSQUIRRELVM vm) {
    SQUserPointer up = nullptr;
    sq_getuserpointer(vm, -1, &up);
    VL4::IGraphicsContext* context = reinterpret_cast<ContextLookup>(up)(vm);
    bool flag = false;
    if (context && BoolArg(vm, &flag)) Apply(*context, flag);
    return 0;
}

template <void (*Apply)(VL4::IGraphicsContext&, int)> SQInteger IntNative(HSQUIRRELVM vm) {
    SQUserPointer up = nullptr;
    sq_getuserpointer(vm, -1, &up);
    VL4::IGraphicsContext* context = reinterpret_cast<ContextLookup>(up)(vm);
    int value = 0;
    if (context && IntArg(vm, &value)) Apply(*context, value);
    return 0;
}

void AlphaTest(VL4::IGraphicsContext& c, bool f) {
    c.SetAlphaTest(f);
}
void AlphaBlend(VL4::IGraphicsContext& c, bool f) {
    c.SetAlphaBlend(f);
}
void ZTest(VL4::IGraphicsContext& c, bool f) {
    c.SetZEnable(f);
}
void ZWrite(VL4::IGraphicsContext& c, bool f) {
    c.SetZWrite(f);
}
void Blend(VL4::IGraphicsContext& c, int v) {
    c.SetBlendMode(v);
}
void TextureFilter(VL4::IGraphicsContext& c, int v) {
    c.SetTextureFilter(v, 0);
}
void Culling(VL4::IGraphicsContext& c, int v) {
    c.SetCullMode(v);
}

// Binds table[name] = fn; the table is on top of the stack.
void Bind(HSQUIRRELVM vm, const char* name, SQFUNCTION fn, ContextLookup context,
          const char* text) {
    HSQOBJECT table;
    sq_getstackobj(vm, -1, &table);
    Sqrat::Describe(table, name, text);
    sq_pushstring(vm, name, -1);
    sq_pushuserpointer(vm, reinterpret_cast<SQUserPointer>(context));
    Sqrat::NewGuardedNative(vm, fn, 1, name);
    sq_newslot(vm, -3, SQFalse);
}

} // namespace

void BindRenderStates(HSQUIRRELVM vm, ContextLookup context) {
    Bind(vm, "SetAlphaTest", &FlagNative<AlphaTest>, context,
         "(enable) pixels of zero alpha are not drawn (a bool; other values change nothing)");
    Bind(vm, "SetAlphaBlend", &FlagNative<AlphaBlend>, context,
         "(enable) turns blending on or off");
    Bind(vm, "SetZTest", &FlagNative<ZTest>, context, "(enable) tests the depth buffer");
    Bind(vm, "SetZWrite", &FlagNative<ZWrite>, context, "(enable) writes the depth buffer");
    Bind(vm, "SetBlend", &IntNative<Blend>, context,
         "(mode) the blend mode: 0 copy, 1 alpha, 2 add, 3 subtract, 4 multiply, 5 keep");
    Bind(vm, "SetFilter", &IntNative<TextureFilter>, context,
         "(filter) the texture filter: 0 none, 1 point, 2 linear");
    Bind(vm, "SetCulling", &IntNative<Culling>, context,
         "(cull) the faces not drawn: 0 none, 1 clockwise, 2 counter-clockwise (the default, "
         "which hides actors drawn mirrored, direction -1: draw them after SetCulling(0))");
}

} // namespace Tarn::Renderer
