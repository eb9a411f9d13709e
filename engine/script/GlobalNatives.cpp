/*
 * Fills the script table with the engine's global functions and puts two more into the root table.
 * The natives written here are small ones for reference counts, the user name, the clipboard and
 * the clock; the others come from the sibling native modules. RegisterGlobalNatives joins them
 * through arrays of name, function and description, which BindNatives walks from first to last.
 * The descriptions are the text attached to the bound functions, so a change in a native's
 * behaviour needs a change in its entry too.
 */
#include "engine/script/GlobalNatives.h"

#include "engine/script/FileNatives.h"
#include "engine/script/FolderNatives.h"
#include "engine/script/ProfileNatives.h"
#include "engine/script/ScriptArgs.h"
#include "engine/script/SystemNatives.h"
#include "engine/script/VMNatives.h"
#include "port/os/Clipboard.h"
#include "port/os/Clock.h"
#include "port/os/UserName.h"

#include <cstdint>
#include <string>

namespace Tarn {
namespace {

using namespace ScriptArgs;

// Answers for the four kinds listed and gives 0 for the rest, without raising an error.
SQInteger GetRefCountNative(HSQUIRRELVM v) {
    // With no argument the stack holds just the hidden this, so its top is 1.
    if (sq_gettop(v) < 2) return PushInt(v, 0);
    switch (sq_gettype(v, 2)) {
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_TABLE:
    case OT_INSTANCE: {
        // The argument's stack slot is this native's own reference.
        HSQOBJECT o = ArgObject(v, 2);
        // ArgObject fills a bare handle and takes no reference of its own, so one is the right
        // amount to subtract: a count of 3 that includes the stack slot is reported as 2.
        return PushInt(v, static_cast<SQInteger>(sq_getrefcount(v, &o)) - 1);
    }
    // Some kinds that Squirrel does count land here too: a string, a class or a native function
    // gives 0, so a 0 does not prove that nothing holds the value.
    default:
        return PushInt(v, 0);
    }
}

// size carries the buffer's capacity into the call. On failure name is not read, since nothing has
// initialised it, and the script gets an empty string.
SQInteger GetUserNameNative(HSQUIRRELVM v) {
    char name[256];
    std::uint32_t size = sizeof name;
    if (!port::os::GetUserNameA(name, &size)) return PushText(v, "");
    return PushText(v, name);
}

// The call's result is not needed: text starts empty, and if it stays so an empty string is
// pushed. With the bytes "abc", zero, "def", find gives 3 and "abc" is pushed; with no zero byte
// find gives npos, and substr then keeps the whole text.
SQInteger GetClipboardStringNative(HSQUIRRELVM v) {
    std::string text;
    port::os::GetClipboardText(text);
    // CF_TEXT ends at its first zero byte.
    return PushText(v, text.substr(0, text.find('\0')));
}

// Useful for the time between two readings, not as a date. Because the value wraps, a later
// reading can be smaller than an earlier one, so scripts should not compare two readings by size
// alone.
SQInteger TimeGetTimeNative(HSQUIRRELVM v) {
    return PushInt(v, static_cast<SQInteger>(port::os::MonotonicMilliseconds()));
}

// The description in kAfterSystem spells these numbers out in a string literal, which cannot
// follow the constants. Changing a bound in FolderNatives.h therefore stops the build here until
// the text and this check are changed with it.
static_assert(kMaxEnumFileEntries == 65536 && kMaxEnumFileDepth == 64,
              "EnumFile's description names its bounds");

} // namespace

// The script table is filled in three parts: kFirst, the system natives, then kAfterSystem. A new
// native goes into the array that matches its place in that order, as an entry with the script
// name, the function and the description.
void RegisterGlobalNatives(Sqrat::Table& table) {
    // Bound in this order, which fixes where each name lies in the table and so the order in
    // which scripts walking it see them.
    static constexpr NativeEntry kFirst[] = {
        {"CompileFile", CompileFileNative,
         "(path, table) -> bool: runs a script file of the packages (source or compiled) with "
         "table (null: the root table) as this; false when it does not open, compile or run. A "
         "file that is not there is not said (a script may look for one that need not be); its "
         "compile and run-time errors are, as every script error is, and a compiled file the loader "
         "refuses is said with the loader's reason, as loadfile gives it"},
        {"CreateCSV", LoadCSVtoTableNative, "(path, table) -> bool: as LoadCSVtoTable"},
        {"LoadCSVtoArray", LoadCSVtoArrayNative,
         "(path, array) -> bool: empties the array and appends one value for each data row of "
         "the CSV file"},
        {"LoadCSVtoTable", LoadCSVtoTableNative,
         "(path, table) -> bool: fills the table from the CSV file, one slot for each data row "
         "keyed by its first cell, typed by the header rows"},
        {"SaveCSV", SaveCSVNative,
         "(path, data, header) -> bool: writes the rows of a table or array as a CSV file in the "
         "game folder, a line each: its key (an integer or string), then, with header null, the "
         "values of a row that is an array, or, with header an array of column names (written "
         "first, after \"key\"), a row table's values of those names; other rows are skipped. "
         "Lines end in CR LF; the header's cells are quoted, the others written as they are: a "
         "string holding a comma or a double quote does not read back as one cell; floats have "
         "six decimals (2.500000), bools true or false; false when the file cannot be written, "
         "said on stderr with the file and why"},
        {"LoadTable", LoadTableNative,
         "(path, table) -> bool: reads a table saved by SaveTable from a disk file into table"},
        {"LoadTableEx", LoadTableExNative,
         "(path, table, packaged) -> bool: LoadTable, from the packages when packaged is true"},
        {"SaveTable", SaveTableNative,
         "(path, table) -> bool: writes the table or array (numbers, strings, bools, null, tables, "
         "arrays) to a file in the game folder; path may be any value, written as text (42 names "
         "the file 42). What a table file cannot hold (functions, instances, classes, keys other "
         "than integers and strings) is left out, and a value that is no table or array is "
         "written as an empty table: the save still answers true and says on stderr the first "
         "slot it left out. False, with nothing written, when the table holds itself (a table within "
         "itself), nests 64 levels or deeper or is larger than 64 MiB, or when the file cannot be "
         "written: said on stderr with the file and why"},
        {"GetRefCount", GetRefCountNative,
         "(value) -> integer: the references held to an array, function, table or instance "
         "(besides this call's); 0 for other values"},
    };
    // Kept apart from kFirst only because RegisterSystemNatives binds its own names between the
    // two; merging the arrays would move these entries ahead of the system natives.
    static constexpr NativeEntry kAfterSystem[] = {
        {"GetUserName", GetUserNameNative,
         "() -> string: the user's login name; \"\" when unknown"},
        {"GetClipboardString", GetClipboardStringNative,
         "() -> string: the clipboard's text; \"\" when it holds none"},
        {"timeGetTime", TimeGetTimeNative, "() -> integer: a millisecond clock (it wraps)"},
        {"GetPrivateProfileInt", GetPrivateProfileIntNative,
         "(section, key, default, file) -> integer: an integer of an INI file in the game folder; "
         "default when it is missing"},
        {"GetPrivateProfileString", GetPrivateProfileStringNative,
         "(section, key, default, file) -> string: a value of an INI file in the game folder "
         "(255 bytes at most); default when it is missing"},
        {"GetProfileText", GetProfileTextNative,
         "(section, key, default, file) -> string: GetPrivateProfileString's value as CP932 "
         "text, however the file was saved: a file that is UTF-8 throughout (as Linux editors "
         "save it) is read as UTF-8, any other as CP932; null when the value holds a character "
         "CP932 has no form of its own for, or bytes that are no CP932 text"},
        {"CreateDirectory", CreateDirectoryNative,
         "(path) -> bool: makes one folder inside the game folder; false when it exists or "
         "cannot be made"},
        {"EnumFile", EnumFileNative,
         "(folder [, pattern]) -> array: the tree under folder, a table (name, path, "
         "is_directory, child) for each entry; pattern, a regular expression, filters the files; "
         "a link to a folder is listed with no entries; at most 65536 entries and 64 levels of "
         "folders, past which the listing stops (a line on stderr says so)"},
        {"RegisterResourceDirectory", RegisterResourceDirectoryNative,
         "(folder) files in this disk folder are found as if they were packaged"},
    };
    // These go to the root table, so scripts call them without naming the engine table.
    static constexpr NativeEntry kRoot[] = {
        {"NewThread", NewThreadNative,
         "(function, stackSize) -> thread: a coroutine of this VM that will run the function "
         "(call or wakeup it)"},
        {"ShowCallStack", ShowCallStackNative,
         "() prints the call stack the scripts keep in debug_call_stack_file, _name and _line "
         "to the standard output"},
    };
    BindNatives(table, kFirst);
    RegisterSystemNatives(table);
    BindNatives(table, kAfterSystem);
    // Taken from the VM of the table passed in, so both sets of natives end up in the same VM.
    // RootTable is a TableBase as well, which lets the same BindNatives fill it.
    Sqrat::RootTable root(table.GetVM());
    BindNatives(root, kRoot);
}

} // namespace Tarn
