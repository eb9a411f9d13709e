#pragma once
// The script reference's pages: the names a VM's tables and script classes hold, each joined with
// the description its binding gave (sqrat/Notes.h), written as Markdown in name order.
#include "sqrat/Notes.h"
#include "sqrat/Object.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ScriptRef {

// Every note the bindings handed over, by container and name.
class NoteBook : public Sqrat::NoteCollector {
public:
    void Add(const HSQOBJECT& container, const std::string& name, const Sqrat::Note& note) override;
    // The note of name in container; null when the binding gave none.
    const Sqrat::Note* Find(const HSQOBJECT& container, const std::string& name) const;
    // The names noted for container.
    std::vector<std::string> Names(const HSQOBJECT& container) const;

private:
    std::map<std::pair<const void*, std::string>, Sqrat::Note> m_notes;
};

// The slots of a table or class, by name (keys that are not strings are left out).
std::vector<std::pair<std::string, Sqrat::Object>> Slots(const Sqrat::Object& container);

// The classes the binding registered in vm, by script name.
std::map<std::string, Sqrat::Object> BoundClasses(HSQUIRRELVM vm);

// The script class name of an instance or class; "" for other values and unbound classes.
std::string ClassNameOf(const Sqrat::Object& value);

class Writer {
public:
    explicit Writer(const NoteBook& notes) : m_notes(notes) {}

    void Heading(int level, const std::string& title);
    void Paragraph(const std::string& text);

    // One line for each slot of table: functions, tables, classes, instances and values. Names
    // in `skip` are left out, and so are instances of the class `skipClass` that no binding
    // described (the names a document gives its own layers). Tables met are added to `tables`
    // for a section of their own.
    void Table(const std::string& where, const Sqrat::Object& table,
               const std::set<std::string>& skip = {}, const std::string& skipClass = "",
               std::vector<std::pair<std::string, Sqrat::Object>>* tables = nullptr);
    // A class's constructor, methods, properties and other members; what it inherits unchanged
    // is its base's.
    void Class(const std::string& name, const Sqrat::Object& cls);

    const std::string& Text() const { return m_out; }
    // "where: name: what is missing", one for each name that lacks its description.
    const std::vector<std::string>& Faults() const { return m_faults; }

private:
    std::string Function(const std::string& where, const std::string& shown,
                         const Sqrat::Note* note, const std::string& name);
    std::string Described(const std::string& where, const std::string& name,
                          const Sqrat::Note* note);

    const NoteBook& m_notes;
    std::string m_out;
    std::vector<std::string> m_faults;
};

} // namespace ScriptRef
