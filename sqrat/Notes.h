// Descriptions of what the binding puts where scripts can reach it, for the script reference
// (tools/scriptref). Each registration may carry a one-line text. The text is handed to the
// collector the reference tool installs and to nothing else, so a running game pays for nothing
// but the texts themselves.
//
// A native whose binding cannot see its parameters (one written against the VM's API) names them
// at the start of its text, in parentheses, and may name its result after an arrow:
// "(path, table) -> bool: runs ...". A typed native may do the same to give its parameters names;
// the binding knows their types and its result's.
#pragma once

#include "squirrel/include/squirrel.h"

#include <string>
#include <tuple>
#include <type_traits>

namespace Sqrat {

class Object;
class Table;
class TableBase;
class RootTable;
class Array;
class Function;
template <class T> struct ClassType;

// What a typed binding knows of a name, worked out only when the reference asks (by then every
// class has its script name).
using TypeText = std::string (*)();

struct Note {
    const char* text = nullptr; // the description
    TypeText params = nullptr;  // the parameters' script types, "integer, float"; null: unknown
    TypeText result = nullptr;  // a native's result type ("" for none); a property's value type
};

class NoteCollector {
public:
    virtual ~NoteCollector() = default;
    // `name` was bound into `container`, a table or class object; an empty name describes the
    // class itself.
    virtual void Add(const HSQOBJECT& container, const std::string& name, const Note& note) = 0;
};

namespace detail {
inline NoteCollector*& Collector() {
    static NoteCollector* collector = nullptr;
    return collector;
}
} // namespace detail

// Installs the collector of every later registration's note; null stops collecting.
inline void SetNoteCollector(NoteCollector* collector) {
    detail::Collector() = collector;
}

// Whether a collector takes notes: a description whose container costs work to find is given
// only then.
inline bool TakingNotes() {
    return detail::Collector() != nullptr;
}

inline void Describe(const HSQOBJECT& container, const SQChar* name, const Note& note) {
    if (NoteCollector* collector = detail::Collector())
        collector->Add(container, name ? name : "", note);
}
inline void Describe(const HSQOBJECT& container, const SQChar* name, const char* text) {
    Describe(container, name, Note{text});
}

namespace detail {

// The script type a C++ parameter or result stands for, named as typeof names it.
template <class T> std::string ScriptTypeName() {
    using Bare = std::remove_cvref_t<T>;
    using U = std::remove_cv_t<std::remove_pointer_t<Bare>>;
    if constexpr (std::is_void_v<U>)
        return "";
    else if constexpr (std::is_same_v<U, bool>)
        return "bool";
    else if constexpr (std::is_same_v<U, SQChar> || std::is_same_v<U, std::string>)
        return "string";
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return "integer";
    else if constexpr (std::is_floating_point_v<U>)
        return "float";
    else if constexpr (std::is_same_v<U, std::nullptr_t>)
        return "null";
    else if constexpr (std::is_same_v<U, Table> || std::is_same_v<U, TableBase> ||
                       std::is_same_v<U, RootTable>)
        return "table";
    else if constexpr (std::is_same_v<U, Array>)
        return "array";
    else if constexpr (std::is_same_v<U, Function>)
        return "function";
    else if constexpr (std::is_same_v<U, HSQOBJECT> || std::is_base_of_v<Object, U>)
        return "any";
    else
        return ClassType<U>::Info().name;
}

template <class Tuple, size_t Skip, size_t... I> std::string TypeList(std::index_sequence<I...>) {
    std::string text;
    ((text += (I ? ", " : "") + ScriptTypeName<std::tuple_element_t<I + Skip, Tuple>>()), ...);
    return text;
}

// The parameters of a callable's argument tuple, the first `Skip` left out.
template <class Args, size_t Skip = 0> std::string ParamTypes() {
    return TypeList<Args, Skip>(std::make_index_sequence<std::tuple_size_v<Args> - Skip>{});
}

template <class T> std::string ResultType() {
    return ScriptTypeName<T>();
}

} // namespace detail
} // namespace Sqrat
