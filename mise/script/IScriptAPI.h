#pragma once
// What a plug-in sees of the document host: the per-frame passes, a way to queue a document it
// loaded itself, named integer values shared with the host, and binding into further tables.
#include "squirrel/include/squirrel.h"

#include <memory>

namespace Mise {

class MiseHolder;

class IScriptAPI {
public:
    virtual ~IScriptAPI() = default;
    virtual int Update() = 0;
    virtual int PrepareDraw() = 0;
    virtual int Draw(float x, float y) = 0;
    // The document joins this instance's pending list.
    virtual int AddPending(std::shared_ptr<MiseHolder> holder) = 0;
    // 0 and the value; E_FAIL for a null argument or a name never set.
    virtual int GetValue(const char* name, int* value) = 0;
    // 0; E_FAIL for a null name.
    virtual int SetValue(const char* name, int value) = 0;
    // Binds into the root table's table of that name, made when the slot holds no table.
    virtual bool BindNamed(HSQUIRRELVM vm, const char* name) = 0;
};

} // namespace Mise
