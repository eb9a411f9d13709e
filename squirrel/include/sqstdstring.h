// String library: format, strip/lstrip/rstrip, split and the regexp class, plus the regular
// expression engine behind it for C callers.
#ifndef KST_SQSTDSTRING_H
#define KST_SQSTDSTRING_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int SQRexBool;
typedef struct SQRex SQRex;

typedef struct {
    const SQChar* begin;
    SQInteger len;
} SQRexMatch;

/* Compiles a pattern; on failure returns NULL and points *error at a static message. */
SQUIRREL_API SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error);
SQUIRREL_API void sqstd_rex_free(SQRex* exp);
/* True when the whole text matches. */
SQUIRREL_API SQBool sqstd_rex_match(SQRex* exp, const SQChar* text);
SQUIRREL_API SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin,
                                     const SQChar** out_end);
SQUIRREL_API SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin,
                                          const SQChar* text_end, const SQChar** out_begin,
                                          const SQChar** out_end);
/* Number of subexpressions, the whole match included. */
SQUIRREL_API SQInteger sqstd_rex_getsubexpcount(SQRex* exp);
SQUIRREL_API SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp);

/* Formats like printf, taking the arguments from the stack after nformatstringidx. The result
   lives in the VM's scratch pad until the next call that uses it. */
SQUIRREL_API SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen,
                                   SQChar** output);

/* registers into the table on top of the stack */
SQUIRREL_API SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDSTRING_H */
