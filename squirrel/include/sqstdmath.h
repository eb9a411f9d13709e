// Math library: the C math functions, PI and RAND_MAX, and a rand/srand pair whose sequence is the
// same on every platform (a per-VM linear congruential generator).
#ifndef KST_SQSTDMATH_H
#define KST_SQSTDMATH_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* registers into the table on top of the stack */
SQUIRREL_API SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDMATH_H */
