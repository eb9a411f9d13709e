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

double Sqrt(double x) {
    return std::sqrt(x);
}
double Sin(double x) {
    return std::sin(x);
}
double Cos(double x) {
    return std::cos(x);
}
double Asin(double x) {
    return std::asin(x);
}
double Acos(double x) {
    return std::acos(x);
}
double Log(double x) {
    return std::log(x);
}
double Log10(double x) {
    return std::log10(x);
}
double Tan(double x) {
    return std::tan(x);
}
double Atan(double x) {
    return std::atan(x);
}
double Atan2(double y, double x) {
    return std::atan2(y, x);
}
double Pow(double x, double y) {
    return std::pow(x, y);
}
double Floor(double x) {
    return std::floor(x);
}
double Ceil(double x) {
    return std::ceil(x);
}
double Exp(double x) {
    return std::exp(x);
}
double Fabs(double x) {
    return std::fabs(x);
}

const SQRegFunction kMathFuncs[] = {
    {"sqrt", Unary<Sqrt>, 2, ".n"},   {"sin", Unary<Sin>, 2, ".n"},
    {"cos", Unary<Cos>, 2, ".n"},     {"asin", Unary<Asin>, 2, ".n"},
    {"acos", Unary<Acos>, 2, ".n"},   {"log", Unary<Log>, 2, ".n"},
    {"log10", Unary<Log10>, 2, ".n"}, {"tan", Unary<Tan>, 2, ".n"},
    {"atan", Unary<Atan>, 2, ".n"},   {"atan2", Binary<Atan2>, 3, ".nn"},
    {"pow", Binary<Pow>, 3, ".nn"},   {"floor", Unary<Floor>, 2, ".n"},
    {"ceil", Unary<Ceil>, 2, ".n"},   {"exp", Unary<Exp>, 2, ".n"},
    {"fabs", Unary<Fabs>, 2, ".n"},   {"abs", MathAbs, 2, ".n"},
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
