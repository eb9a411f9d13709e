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

SQInteger GetRefCountNative(HSQUIRRELVM v) {
    if (sq_gettop(v) < 2) return PushInt(v, 0);
    switch (sq_gettype(v, 2)) {
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_TABLE:
    case OT_INSTANCE: {
        // The argument's stack slot is this native's own reference.
        HSQOBJECT o = ArgObject(v, 2);
        return PushInt(v, static_cast<SQInteger>(sq_getrefcount(v, &o)) - 1);
    }
    default:
        return PushInt(v, 0);
    }
}

SQInteger GetUserNameNative(HSQUIRRELVM v) {
    char name[256];
    std::uint32_t size = sizeof name;
    if (!port::os::GetUserNameA(name, &size)) return PushText(v, "");
    return PushText(v, name);
}

SQInteger GetClipboardStringNative(HSQUIRRELVM v) {
    std::string text;
    port::os::GetClipboardText(text);
    // CF_TEXT ends at its first zero byte.
    return PushText(v, text.substr(0, text.find('\0')));
}

SQInteger TimeGetTimeNative(HSQUIRRELVM v) {
    return PushInt(v, static_cast<SQInteger>(port::os::MonotonicMilliseconds()));
}

} // namespace

void RegisterGlobalNatives(Sqrat::Table& table) {
    // Bound in this order, which fixes where each name lies in the table and so the order in
    // which scripts walking it see them.
    static constexpr NativeEntry kFirst[] = {
        {"CompileFile", CompileFileNative},
        {"CreateCSV", LoadCSVtoTableNative},
        {"LoadCSVtoArray", LoadCSVtoArrayNative},
        {"LoadCSVtoTable", LoadCSVtoTableNative},
        {"SaveCSV", SaveCSVNative},
        {"LoadTable", LoadTableNative},
        {"LoadTableEx", LoadTableExNative},
        {"SaveTable", SaveTableNative},
        {"GetRefCount", GetRefCountNative},
    };
    static constexpr NativeEntry kAfterSystem[] = {
        {"GetUserName", GetUserNameNative},
        {"GetClipboardString", GetClipboardStringNative},
        {"timeGetTime", TimeGetTimeNative},
        {"GetPrivateProfileInt", GetPrivateProfileIntNative},
        {"GetPrivateProfileString", GetPrivateProfileStringNative},
        {"CreateDirectory", CreateDirectoryNative},
        {"EnumFile", EnumFileNative},
        {"RegisterResourceDirectory", RegisterResourceDirectoryNative},
    };
    static constexpr NativeEntry kRoot[] = {
        {"NewThread", NewThreadNative},
        {"ShowCallStack", ShowCallStackNative},
    };
    BindNatives(table, kFirst);
    RegisterSystemNatives(table);
    BindNatives(table, kAfterSystem);
    Sqrat::RootTable root(table.GetVM());
    BindNatives(root, kRoot);
}

} // namespace Tarn
