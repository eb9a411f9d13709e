// System library: getenv, system, clock, time, date, remove and rename.
#ifndef KST_SQSTDSYSTEM_H
#define KST_SQSTDSYSTEM_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* registers into the table on top of the stack */
SQUIRREL_API SQInteger sqstd_register_systemlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDSYSTEM_H */
