// Single-pass compiler from source to a function prototype.
#pragma once

#include "SQObject.h"

struct SQVM;

// Compiles the source read through rg into a function prototype (in out). On failure the error
// text becomes the VM's last error and, with raiseerror, goes to the compiler error handler.
bool sq_compilesource(SQVM* vm, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* sourcename,
                      SQObjectPtr& out, bool raiseerror, bool lineinfo);
