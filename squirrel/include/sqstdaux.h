// Error reporting helpers of the standard library: a runtime error handler that prints the call
// stack and locals through the VM's error function, and a matching compiler error handler.
#ifndef KST_SQSTDAUX_H
#define KST_SQSTDAUX_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

SQUIRREL_API void sqstd_seterrorhandlers(HSQUIRRELVM v);
SQUIRREL_API void sqstd_printcallstack(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDAUX_H */
