// Blob library: the blob class (a growable byte buffer that is also a stream) and the bit-cast
// and byte-swap helpers.
#ifndef KST_SQSTDBLOB_H
#define KST_SQSTDBLOB_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pushes a new blob instance of the given size and returns its bytes (NULL on failure). */
SQUIRREL_API SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size);
SQUIRREL_API SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr);
SQUIRREL_API SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx);

/* registers into the table on top of the stack */
SQUIRREL_API SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDBLOB_H */
