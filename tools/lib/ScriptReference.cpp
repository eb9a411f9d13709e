/*
 * Reads Squirrel tables and classes out of a running VM and renders them as Markdown lists. Notes
 * go into a NoteBook first, keyed by container and name; Writer then walks a container with Slots
 * and looks up the note of each name it shows. Function and Described turn a note into text, and
 * what they find lacking goes into a fault list while the page is still written. The VM readers
 * work on the Squirrel stack and put its top back before they return. Links rest on Anchor giving
 * the same result for a class name and for its heading.
 */
#include "tools/lib/ScriptReference.h"

#include "sqrat/ClassType.h"

#include <algorithm>
#include <cctype>

namespace ScriptRef {
namespace {

// The address of the shared object serves as its identity, so separate handles to one table or
// class give the same key. It is meaningful for reference-counted types and while the object is
// alive.
const void* Identity(const HSQOBJECT& o) {
    return o._unVal.pRefCounted;
}

// Types are compared first, so integer 1 and float 1.0 differ. Numbers and booleans compare by
// value, the rest by address; that works for strings too, since Squirrel keeps a single copy of
// each text.
bool Same(const Sqrat::Object& a, const Sqrat::Object& b) {
    if (a.GetType() != b.GetType()) return false;
    switch (a.GetType()) {
    case OT_NULL: return true;
    case OT_BOOL:
    case OT_INTEGER: return a.GetObject()._unVal.nInteger == b.GetObject()._unVal.nInteger;
    case OT_FLOAT: return a.GetObject()._unVal.fFloat == b.GetObject()._unVal.fFloat;
    default: break;
    }
    // Other values without a reference count, such as user pointers, count as different, so Class
    // lists them instead of dropping them as inherited.
    if (!ISREFCOUNTED(a.GetType())) return false;
    return Identity(a.GetObject()) == Identity(b.GetObject());
}

bool IsFunction(SQObjectType type) {
    return type == OT_CLOSURE || type == OT_NATIVECLOSURE;
}

// What the binding's machinery puts in every class for itself.
bool IsMachinery(const std::string& name) {
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    return name == "__getTable" || name == "__setTable" || name.rfind("__overload_", 0) == 0;
}

// A class keeps these apart from its members, where walking it does not see them.
bool IsMetamethod(const std::string& name) {
    static const std::set<std::string> names = {
        "_add",    "_sub",     "_mul",     "_div",      "_unm",       "_modulo",
        "_set",    "_get",     "_typeof",  "_nexti",    "_cmp",       "_call",
        "_cloned", "_newslot", "_delslot", "_tostring", "_newmember", "_inherited"};
    return names.count(name) != 0;
}

// Strips blanks but not tabs or line breaks, so a stray line break at the end of a description
// survives for Described to report.
std::string Trim(std::string s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A description as written: "(params) -> result: text", each part but the text optional.
struct Parsed {
    // Tells an empty list "()" from no list at all, since params is empty in both cases.
    bool hasParams = false;
    std::string params, result, text;
};

// For "(x, y) -> int: Adds." the bracket closes at index 5, so params is "x, y" and " -> int:
// Adds." remains. Its colon is at 7 and the arrow takes 4 characters, so the result is the 3
// characters "int" and the text is "Adds.". A null pointer reads as an empty description, and a
// bracket that never closes leaves the whole string as text.
Parsed Parse(const char* raw) {
    Parsed p;
    std::string s = raw ? raw : "";
    if (!s.empty() && s[0] == '(') {
        int depth = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            // Depth falls at closing brackets alone, so "(f(a), b)" ends at its last bracket and
            // not after "f(a".
            if (s[i] == ')' && --depth == 0) {
                p.hasParams = true;
                p.params = Trim(s.substr(1, i - 1));
                s = s.substr(i + 1);
                break;
            }
        }
        const std::string arrow = " -> ";
        // The result ends at a colon and a blank ("Mise::Layer: ..." names a class).
        if (p.hasParams && s.rfind(arrow, 0) == 0) {
            const auto colon = s.find(": ");
            p.result =
                Trim(s.substr(arrow.size(), colon == std::string::npos ? std::string::npos
                                                                       : colon - arrow.size()));
            // Without a colon the rest is the result and the text stays empty, which Described
            // then records as a fault.
            s = colon == std::string::npos ? "" : s.substr(colon + 1);
        }
    }
    p.text = Trim(s);
    return p;
}

// Splits a parameter list at its top-level commas.
std::vector<std::string> SplitParams(const std::string& list) {
    // "a, f(b, c), [d, e]" gives three pieces, because commas inside round or square brackets do
    // not split.
    std::vector<std::string> out;
    // A blank list must give no pieces, not one empty piece: Function compares the counts, and
    // "()" has to match a binding without parameters.
    if (Trim(list).empty()) return out;
    int depth = 0;
    std::string piece;
    for (char c : list) {
        if (c == '(' || c == '[') ++depth;
        if (c == ')' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(Trim(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    // The last piece has no comma after it, so it is added here.
    out.push_back(Trim(piece));
    return out;
}

std::string Code(const std::string& s) {
    return "`" + s + "`";
}

// "Mise::Layer" becomes "miselayer": letters are lowered, blanks become '-' and other punctuation
// is dropped. Backticks go too, so a heading made with Code has the anchor of the bare name.
std::string Anchor(const std::string& title) {
    std::string out;
    for (char c : title) {
        // The cast matters because isalnum and tolower are undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            out += char(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            out += '-';
    }
    return out;
}

} // namespace

// A second note for the same container and name replaces the first. The empty name holds the note
// of a class itself, which Class looks up.
void NoteBook::Add(const HSQOBJECT& container, const std::string& name, const Sqrat::Note& note) {
    m_notes[{Identity(container), name}] = note;
}

// The pointer leads into the map. Adding other notes does not move it, but replacing this one
// changes what it shows.
const Sqrat::Note* NoteBook::Find(const HSQOBJECT& container, const std::string& name) const {
    auto found = m_notes.find({Identity(container), name});
    return found == m_notes.end() ? nullptr : &found->second;
}

std::vector<std::string> NoteBook::Names(const HSQOBJECT& container) const {
    std::vector<std::string> names;
    // The map sorts by container, then name, and "" sorts before other names, so this lands on the
    // container's first note. The walk ends at the next container, and the names come out sorted,
    // with "" among them if the class has a note of its own.
    for (auto at = m_notes.lower_bound({Identity(container), ""});
         at != m_notes.end() && at->first.first == Identity(container); ++at)
        names.push_back(at->first.second);
    return names;
}

std::vector<std::pair<std::string, Sqrat::Object>> Slots(const Sqrat::Object& container) {
    std::vector<std::pair<std::string, Sqrat::Object>> out;
    HSQUIRRELVM vm = container.GetVM();
    if (!vm) return out;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, container.GetObject());
    // A null is the iterator that starts a walk. With it on top, the container is at -2, where
    // sq_next expects it.
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2))) {
        const SQChar* key = nullptr;
        // The key's type is checked first, and its length comes from sq_getsize, so a key with a
        // zero byte inside is kept whole.
        if (sq_gettype(vm, -2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, -2, &key)))
            out.emplace_back(std::string(key, std::size_t(sq_getsize(vm, -2))),
                             Sqrat::Object::FromStack(vm, -1));
        // Drops the value and the key, leaving the iterator on top for the next sq_next.
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    // Squirrel walks a table in hash order; sorting keeps the pages the same from run to run.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Should two classes carry the same script name, emplace keeps the first one met.
std::map<std::string, Sqrat::Object> BoundClasses(HSQUIRRELVM vm) {
    std::map<std::string, Sqrat::Object> out;
    const SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushnull(vm);
    while (SQ_SUCCEEDED(sq_next(vm, -2))) {
        // Only entries whose key is a user pointer equal to the class's own type tag pass, so the
        // cast of the tag to ClassTypeInfo is not applied to other registry entries.
        SQUserPointer key = nullptr, tag = nullptr;
        HSQOBJECT value;
        sq_getstackobj(vm, -1, &value);
        // The binding keeps each class under its own type tag.
        if (sq_gettype(vm, -2) == OT_USERPOINTER && SQ_SUCCEEDED(sq_getuserpointer(vm, -2, &key)) &&
            value._type == OT_CLASS && SQ_SUCCEEDED(sq_getobjtypetag(&value, &tag)) && tag == key)
            out.emplace(static_cast<const Sqrat::ClassTypeInfo*>(tag)->name,
                        Sqrat::Object::FromStack(vm, -1));
        sq_pop(vm, 2);
    }
    sq_settop(vm, top);
    return out;
}

std::string ClassNameOf(const Sqrat::Object& value) {
    HSQUIRRELVM vm = value.GetVM();
    if (!vm || (value.GetType() != OT_INSTANCE && value.GetType() != OT_CLASS)) return "";
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, value.GetObject());
    // For an instance this pushes its class, so the loop below finds a class on top in both cases.
    if (value.GetType() == OT_INSTANCE && SQ_FAILED(sq_getclass(vm, -1))) {
        sq_settop(vm, top);
        return "";
    }
    std::string name;
    // A script class derived from a bound one has no tag: its nearest bound ancestor names it.
    while (sq_gettype(vm, -1) == OT_CLASS) {
        HSQOBJECT cls;
        sq_getstackobj(vm, -1, &cls);
        SQUserPointer tag = nullptr;
        if (SQ_SUCCEEDED(sq_getobjtypetag(&cls, &tag)) && tag) {
            name = static_cast<const Sqrat::ClassTypeInfo*>(tag)->name;
            break;
        }
        // Pushes the base, which becomes the next class to look at. A class without a base pushes
        // null, which ends the loop with the name still empty.
        if (SQ_FAILED(sq_getbase(vm, -1))) break;
    }
    sq_settop(vm, top);
    return name;
}

// After a paragraph the text already ends in a blank line and nothing is added; after a list,
// which ends in one line break, one more makes the blank line Markdown needs before a heading.
void Writer::Heading(int level, const std::string& title) {
    const bool spaced = m_out.size() >= 2 && m_out.compare(m_out.size() - 2, 2, "\n\n") == 0;
    m_out += (spaced ? "" : "\n") + std::string(std::size_t(level), '#') + " " + title + "\n\n";
}

void Writer::Paragraph(const std::string& text) {
    m_out += text + "\n\n";
}

// A missing note and a note without text are the same fault and return "". Text with a line break
// is reported too, yet still returned.
std::string Writer::Described(const std::string& where, const std::string& name,
                              const Sqrat::Note* note) {
    const Parsed parsed = Parse(note ? note->text : nullptr);
    if (parsed.text.empty()) {
        m_faults.push_back(where + ": " + name + ": no description");
        return "";
    }
    if (parsed.text.find('\n') != std::string::npos)
        m_faults.push_back(where + ": " + name + ": the description is more than one line");
    return parsed.text;
}

// `shown` is the name printed and `name` the one used in faults: a constructor prints under its
// class's name but is reported as "constructor".
std::string Writer::Function(const std::string& where, const std::string& shown,
                             const Sqrat::Note* note, const std::string& name) {
    const Parsed parsed = Parse(note ? note->text : nullptr);
    std::string params;
    if (note && note->params) {
        // The binding supplies types and the description supplies names, paired by position: names
        // "x, y" with types "integer, float" give "x: integer, y: float".
        std::vector<std::string> types = SplitParams(note->params());
        if (parsed.hasParams) {
            std::vector<std::string> names = SplitParams(parsed.params);
            if (names.size() != types.size()) {
                m_faults.push_back(where + ": " + name + ": names " + std::to_string(names.size()) +
                                   " parameters, the binding " + std::to_string(types.size()));
                // With differing counts no pairing can be trusted, so the written names are
                // printed without types.
                params = parsed.params;
            } else {
                for (std::size_t i = 0; i < names.size(); ++i)
                    params += (i ? ", " : "") + names[i] + ": " + types[i];
            }
        } else {
            for (std::size_t i = 0; i < types.size(); ++i)
                params += (i ? ", " : "") + types[i];
        }
    } else if (parsed.hasParams) {
        params = parsed.params;
    } else {
        m_faults.push_back(where + ": " + name + ": no parameter list");
    }
    // The binding's own result type wins over the one written in the description.
    std::string result = note && note->result ? note->result() : parsed.result;
    std::string line = Code(shown + "(" + params + ")" + (result.empty() ? "" : " -> " + result));
    const std::string text = Described(where, name, note);
    return line + (text.empty() ? "" : ": " + text);
}

// The type of each slot picks the form of its line. Without `tables`, a nested table falls through
// to the last branch and is shown as a plain value.
void Writer::Table(const std::string& where, const Sqrat::Object& table,
                   const std::set<std::string>& skip, const std::string& skipClass,
                   std::vector<std::pair<std::string, Sqrat::Object>>* tables) {
    std::string lines;
    for (const auto& [name, value] : Slots(table)) {
        if (skip.count(name)) continue;
        const Sqrat::Note* note = m_notes.Find(table.GetObject(), name);
        // Names the document chose for its own layers carry no note.
        if (!note && !skipClass.empty() && value.GetType() == OT_INSTANCE &&
            ClassNameOf(value) == skipClass)
            continue;
        const SQObjectType type = value.GetType();
        std::string line;
        if (IsFunction(type)) {
            line = Function(where, name, note, name);
        } else if (type == OT_CLASS) {
            // A bound class is described where it is listed.
            const std::string cls = ClassNameOf(value);
            line = Code(name) + ": the class " +
                   (cls.empty() ? Code(name) : "[" + Code(cls) + "](#" + Anchor(cls) + ")");
            // A bound class needs no text here and is no fault without it. An unbound one has no
            // entry to link to, so it goes through Described and is reported when its note is
            // lacking.
            if (cls.empty() || (note && note->text)) line += ": " + Described(where, name, note);
        } else if (type == OT_TABLE && tables) {
            line = Code(name) + ": table, [below](#" + Anchor(name) +
                   "): " + Described(where, name, note);
            // The link just written works once the caller gives this table a heading with the same
            // name.
            tables->emplace_back(name, value);
        } else if (type == OT_INSTANCE) {
            const std::string cls = ClassNameOf(value);
            line = Code(name) + ": " +
                   (cls.empty() ? "instance" : "[" + Code(cls) + "](#" + Anchor(cls) + ")") + ": " +
                   Described(where, name, note);
        } else {
            std::string shown = note && note->result ? note->result() : Sqrat::TypeName(type);
            line = Code(name + ": " + shown) + ": " + Described(where, name, note);
        }
        lines += "- " + line + "\n";
    }
    // Reached with no lines when the table is empty or everything in it was left out.
    m_out += lines.empty() ? "Nothing.\n" : lines;
}

// Lines are gathered into one string per kind and printed at the end, so the sections keep a fixed
// order while names stay sorted within them.
void Writer::Class(const std::string& name, const Sqrat::Object& cls) {
    Heading(4, Code(name));
    HSQUIRRELVM vm = cls.GetVM();
    const std::string where = "class " + name;
    std::string text = Described(where, "(the class)", m_notes.Find(cls.GetObject(), ""));
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    m_out += text + "\n\n";

    Sqrat::Object base;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, cls.GetObject());
    // A class without a base yields null here, so `base` stays null and nothing counts as
    // inherited.
    if (SQ_SUCCEEDED(sq_getbase(vm, -1)) && sq_gettype(vm, -1) == OT_CLASS)
        base = Sqrat::Object::FromStack(vm, -1);
    sq_settop(vm, top);
    std::map<std::string, Sqrat::Object> inherited;
    if (!base.IsNull()) {
        for (auto& [member, value] : Slots(base))
            inherited.emplace(member, value);
        const std::string baseName = ClassNameOf(base);
        m_out += "Derived from [" + Code(baseName) + "](#" + Anchor(baseName) +
                 "): what it has is this class's too.\n\n";
    }

    std::string constructor, methods, members, operators;
    // Metamethods the class binds are known by their notes alone.
    for (const std::string& member : m_notes.Names(cls.GetObject()))
        if (IsMetamethod(member))
            operators += "- " +
                         Function(where, member, m_notes.Find(cls.GetObject(), member), member) +
                         "\n";
    for (const auto& [member, value] : Slots(cls)) {
        const Sqrat::Note* note = m_notes.Find(cls.GetObject(), member);
        // A class may bind one of these names itself: then it has a note.
        if (!note && IsMachinery(member)) continue;
        // Walking a class also shows what it took from its base. A member with the same value as
        // the base's is skipped, while an override is a different function and is listed. A plain
        // value set again to the base's value, say 3 over 3, is skipped as well. The constructor
        // is exempt, since it is printed under this class's name.
        if (auto found = inherited.find(member);
            found != inherited.end() && member != "constructor" && Same(found->second, value))
            continue;
        if (member == "constructor") {
            constructor = "- " + Function(where, name, note, member) + "\n";
        } else if (IsFunction(value.GetType())) {
            methods += "- " + Function(where, member, note, member) + "\n";
        } else {
            std::string shown =
                note && note->result ? note->result() : Sqrat::TypeName(value.GetType());
            members +=
                "- " + Code(member + ": " + shown) + ": " + Described(where, member, note) + "\n";
        }
    }

    // Properties: the accessors of this class's own tables (its base's are behind them).
    std::map<std::string, std::pair<bool, bool>> access;
    // A name in __getTable sets the first flag, readable, and one in __setTable the second,
    // writable. Merging both by name gives one line per property.
    for (const auto& [table, write] : {std::pair{"__getTable", false}, {"__setTable", true}}) {
        const Sqrat::Object accessors = cls.GetSlot(table);
        if (accessors.GetType() != OT_TABLE) continue;
        for (const auto& [property, value] : Slots(accessors))
            (write ? access[property].second : access[property].first) = true;
    }
    std::string properties;
    for (const auto& [property, rw] : access) {
        const Sqrat::Note* note = m_notes.Find(cls.GetObject(), property);
        std::string shown = note && note->result ? ": " + note->result() : "";
        // Flags {true, false} give " (read only)", {false, true} " (write only)", and both set
        // give no mark.
        const char* mode = rw.first && rw.second ? "" : rw.first ? " (read only)" : " (write only)";
        properties +=
            "- " + Code(property + shown) + mode + ": " + Described(where, property, note) + "\n";
    }

    // A kind without lines gets no title.
    auto list = [&](const char* title, const std::string& lines) {
        if (!lines.empty()) m_out += std::string("*") + title + "*\n\n" + lines + "\n";
    };
    list("Constructor", constructor);
    list("Methods", methods);
    list("Operators", operators);
    list("Properties", properties);
    list("Members", members);
}

} // namespace ScriptRef
