#pragma once
// A table handle with the two operations the document scripts' tables need beyond Sqrat's.
#include "sqrat/Table.h"

namespace Mise::SqratEx {

class TableEx : public Sqrat::Table {
public:
    TableEx() = default;
    explicit TableEx(const Sqrat::Object& table) : Sqrat::Table(table) {}

    // Names this table lacks are looked up in delegate; a null object removes the delegate.
    // False when this is not a table or delegate is neither a table nor null.
    bool SetDelegate(const Sqrat::Object& delegate);
    // Creates or replaces the slot name; false when that fails.
    bool SetSlot(const char* name, const Sqrat::Object& value);
};

} // namespace Mise::SqratEx
