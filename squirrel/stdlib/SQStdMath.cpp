// Math library. rand/srand do not use the C runtime: scripts and replays need the same sequence on
// every platform, so the generator is the classic 32-bit LCG with a 15-bit result, its state kept
// per VM in a userdata shared by the two closures.
#include "sqstdmath.h"

#include "squirrel/stdlib/SQStdRegister.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr SQInteger kRandMax = 32767;

uint32_t* RandState(HSQUIRRELVM v) {
    // the state userdata is the closure's only free variable; the VM pushes it after the arguments
    SQUserPointer p = nullptr;
    sq_getuserdata(v, -1, &p, nullptr);
    return static_cast<uint32_t*>(p);
}

SQInteger MathSrand(HSQUIRRELVM v) {
    SQInteger seed = 0;
    sq_getinteger(v, 2, &seed);
    *RandState(v) = (uint32_t)seed;
    return 0;
}

SQInteger MathRand(HSQUIRRELVM v) {
    uint32_t* state = RandState(v);
    *state = *state * 214013u + 2531011u;
    sq_pushinteger(v, (SQInteger)((*state >> 16) & 0x7FFF));
    return 1;
}

SQInteger MathAbs(HSQUIRRELVM v) {
    SQInteger n = 0;
    sq_getinteger(v, 2, &n);
    // the most negative integer has no positive form; wrap like the VM's own arithmetic
    sq_pushinteger(v, n < 0 ? (SQInteger)(0u - (SQUnsignedInteger)n) : n);
    return 1;
}

template <double (*F)(double)> SQInteger Unary(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    sq_pushfloat(v, (SQFloat)F((double)f));
    return 1;
}

template <double (*F)(double, double)> SQInteger Binary(HSQUIRRELVM v) {
    SQFloat a = 0, b = 0;
    sq_getfloat(v, 2, &a);
    sq_getfloat(v, 3, &b);
    sq_pushfloat(v, (SQFloat)F((double)a, (double)b));
    return 1;
}

// The C++ library's functions are overloaded and not addressable, so each goes in a lambda.
const SQRegFunction kMathFuncs[] = {
    {"sqrt", Unary<[](double x) { return std::sqrt(x); }>, 2, ".n"},
    {"sin", Unary<[](double x) { return std::sin(x); }>, 2, ".n"},
    {"cos", Unary<[](double x) { return std::cos(x); }>, 2, ".n"},
    {"asin", Unary<[](double x) { return std::asin(x); }>, 2, ".n"},
    {"acos", Unary<[](double x) { return std::acos(x); }>, 2, ".n"},
    {"log", Unary<[](double x) { return std::log(x); }>, 2, ".n"},
    {"log10", Unary<[](double x) { return std::log10(x); }>, 2, ".n"},
    {"tan", Unary<[](double x) { return std::tan(x); }>, 2, ".n"},
    {"atan", Unary<[](double x) { return std::atan(x); }>, 2, ".n"},
    {"atan2", Binary<[](double y, double x) { return std::atan2(y, x); }>, 3, ".nn"},
    {"pow", Binary<[](double x, double y) { return std::pow(x, y); }>, 3, ".nn"},
    {"floor", Unary<[](double x) { return std::floor(x); }>, 2, ".n"},
    {"ceil", Unary<[](double x) { return std::ceil(x); }>, 2, ".n"},
    {"exp", Unary<[](double x) { return std::exp(x); }>, 2, ".n"},
    {"fabs", Unary<[](double x) { return std::fabs(x); }>, 2, ".n"},
    {"abs", MathAbs, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

extern "C" SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    sqstd::RegisterFunctions(v, kMathFuncs);

    // one state shared by rand and srand; the C runtime starts as if seeded with 1
    sq_newuserdata(v, sizeof(uint32_t));
    HSQOBJECT state;
    sq_getstackobj(v, -1, &state);
    sq_addref(v, &state);
    sq_pop(v, 1);
    SQUserPointer p = nullptr;
    sq_pushobject(v, state);
    sq_getuserdata(v, -1, &p, nullptr);
    sq_pop(v, 1);
    *static_cast<uint32_t*>(p) = 1;

    const struct {
        const SQChar* name;
        SQFUNCTION f;
        SQInteger nparams;
        const SQChar* mask;
    } randFuncs[] = {{"srand", MathSrand, 2, ".n"}, {"rand", MathRand, 1, nullptr}};
    for (const auto& rf : randFuncs) {
        sq_pushstring(v, rf.name, -1);
        sq_pushobject(v, state);
        sq_newclosure(v, rf.f, 1);
        sq_setparamscheck(v, rf.nparams, rf.mask);
        sq_setnativeclosurename(v, -1, rf.name);
        sq_newslot(v, -3, SQFalse);
    }
    sq_release(v, &state);

    sq_pushstring(v, "RAND_MAX", -1);
    sq_pushinteger(v, kRandMax);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "PI", -1);
    sq_pushfloat(v, (SQFloat)3.14159265358979323846);
    sq_newslot(v, -3, SQFalse);
    return SQ_OK;
}
