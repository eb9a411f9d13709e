// The host's say over what scripts do to the machine through the io and system libraries:
// which file a name a script gives reaches (the host's file-name mapping), and, before a file is
// opened for writing, a name is removed or renamed, or a program is run, whether it may happen
// (the check the host installed, asked with the mapped name). Without a mapping names reach the
// system as they are; without a check everything is allowed. A file a script replaces whole
// (writeclosuretofile) goes through the host's replacer, and a file file() opens to write
// through the host's opener, when it installed them.
#ifndef KST_SQSTDACCESS_H
#define KST_SQSTDACCESS_H

#include "squirrel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* what the script is about to do to `path` */
#define SQSTD_ACCESS_WRITE 1 /* open the file to write, append or update it (a link is followed)   \
                              */
#define SQSTD_ACCESS_ENTRY 2 /* remove the name, or rename from or to it (a link is the link) */
#define SQSTD_ACCESS_RUN 3   /* run the command line `path` (system) */

/* SQTrue allows the operation; the library raises its usual error otherwise */
typedef SQBool (*SQSTDACCESSCHECK)(HSQUIRRELVM v, const SQChar* path, SQInteger access);

/* installs the check for every thread of v's VM; NULL removes it */
SQUIRREL_API SQRESULT sqstd_setaccesscheck(HSQUIRRELVM v, SQSTDACCESSCHECK check);
/* asks the installed check; SQTrue when none is installed */
SQUIRREL_API SQBool sqstd_checkaccess(HSQUIRRELVM v, const SQChar* path, SQInteger access);

/* pushes the name the system knows the file `name` by as a string and returns SQ_OK; returns
   SQ_ERROR with nothing pushed when the name reaches no file */
typedef SQRESULT (*SQSTDFILENAMEMAP)(HSQUIRRELVM v, const SQChar* name);

/* installs the mapping for every thread of v's VM; NULL removes it */
SQUIRREL_API SQRESULT sqstd_setfilenamemap(HSQUIRRELVM v, SQSTDFILENAMEMAP map);
/* pushes the system's name for `name` as the installed mapping gives it (`name` itself when none
   is installed); SQ_ERROR, nothing pushed, for a null name or one that reaches no file */
SQUIRREL_API SQRESULT sqstd_pushfilename(HSQUIRRELVM v, const SQChar* name);

/* what a replacer answers */
#define SQSTD_REPLACE_DONE 0
#define SQSTD_REPLACE_NOT_OPENED 1  /* refused, or no new file could be made: nothing written */
#define SQSTD_REPLACE_NOT_WRITTEN 2 /* the new content could not be written whole (a full disk) */

/* writes `size` bytes as the whole new content of the file `path`, keeping the earlier file
   whole until the new one is; `path` is the name as the script gave it, and the replacer maps it
   and applies the host's own rules as the host's own saves do */
typedef SQInteger (*SQSTDREPLACEFILE)(HSQUIRRELVM v, const SQChar* path, const void* data,
                                      SQInteger size);

/* installs the replacer that writeclosuretofile writes through, for every thread of v's VM;
   NULL removes it. Without one, the file is written in place, after the access check. */
SQUIRREL_API SQRESULT sqstd_setfilereplacer(HSQUIRRELVM v, SQSTDREPLACEFILE replace);
/* the installed replacer; NULL when none is installed */
SQUIRREL_API SQSTDREPLACEFILE sqstd_getfilereplacer(HSQUIRRELVM v);

/* opens the file `path` (the name the mapping gave) to write, append or update it, with the
   open() flags and mode given, under the host's own rules, and returns its descriptor; -1 where
   it may not or cannot. Asked after the access check allowed the write. */
typedef int (*SQSTDOPENFILE)(HSQUIRRELVM v, const SQChar* path, int flags, int mode);

/* installs the opener file() opens the files it writes with, for every thread of v's VM; NULL
   removes it. Without one, the file is opened by its name. */
SQUIRREL_API SQRESULT sqstd_setfileopener(HSQUIRRELVM v, SQSTDOPENFILE open);
/* the installed opener; NULL when none is installed */
SQUIRREL_API SQSTDOPENFILE sqstd_getfileopener(HSQUIRRELVM v);

#ifdef __cplusplus
} /*extern "C"*/
#endif

#endif /* KST_SQSTDACCESS_H */
