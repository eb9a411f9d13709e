/*
 * Binds script functions for updates, keys, joysticks and text entry to the engine's ISystem.
 * RegisterSystemNatives fills a table with name, function and help text; most entries go through
 * WithSystem, which finds the VM's system before the native runs. Script arguments start at stack
 * index 2, as index 1 holds `this`. A native returns 1 when it leaves a result on the stack and 0
 * when the script gets null.
 */
#include "engine/script/SystemNatives.h"

#include "engine/script/ScriptArgs.h"
#include "engine/system/ISystem.h"
#include "engine/system/Object.h"
#include "platform/input/IInput.h"
#include "platform/input/IME.h"

#include <string>
#include <vector>

namespace Tarn {
namespace {

using namespace ScriptArgs;

// The natives below work on the engine System the VM is bound to; without one they raise an
// error instead of running.
using SystemNative = SQInteger (*)(HSQUIRRELVM, ISystem&);

// Native is a template argument, so each instance is a plain function with the signature Squirrel
// calls and needs no closure data. A native that uses the system has to be registered through this
// wrapper, which is what makes its ISystem reference valid.
template <SystemNative Native> SQInteger WithSystem(HSQUIRRELVM v) {
    ISystem* system = FindSystem(v);
    if (!system) return sq_throwerror(v, kNoSystemText);
    return Native(v, *system);
}

SQInteger BindClassNative(HSQUIRRELVM, ISystem& system) {
    system.RegisterScriptClasses(system.GetScriptTable());
    return 0;
}

SQInteger UpdateNative(HSQUIRRELVM, ISystem& system) {
    // The update runs to its end before this returns, so it nests inside the script that called
    // it.
    system.Update();
    return 0;
}

SQInteger SetGlobalUpdateFunctionNative(HSQUIRRELVM v, ISystem& system) {
    // A call without an argument gets a null in slot 2, so the two reads of that slot below work
    // and the call clears the function.
    if (sq_gettop(v) < 2) sq_pushnull(v);
    system.SetGlobalUpdateFunction(Sqrat::Object::FromStack(v, 2));
    sq_push(v, 2);
    return 1;
}

SQInteger IsKeyDownNative(HSQUIRRELVM v, ISystem& system) {
    // Starts at 0 so that the code is defined even if the argument yields no number.
    SQInteger code = 0;
    ArgNumber(v, 2, code);
    return PushBool(v, system.IsKeyDown(static_cast<int>(code)));
}

// Needs no system, so it is registered without WithSystem and raises no error when the VM has
// none.
SQInteger IsPushKeyNative(HSQUIRRELVM v) {
    return PushBool(v, false);
}

SQInteger GetKeyboardStateNative(HSQUIRRELVM v, ISystem& system) {
    return PushInt(v, system.GetPressedKey());
}

SQInteger GetJoyNumNative(HSQUIRRELVM v, ISystem& system) {
    auto& input = system.GetInput();
    // Without an input object the count is 0, not an error.
    return PushInt(v, input ? input->GetJoystickCount() : 0);
}

SQInteger GetJoyAxisStateNative(HSQUIRRELVM v, ISystem& system) {
    return PushInt(v, system.GetMovedJoyAxis());
}

SQInteger GetJoyButtonStateNative(HSQUIRRELVM v, ISystem& system) {
    return PushInt(v, system.GetPressedJoyButton());
}

// ---------------------------------------------------------------------------------------------
// Text entry.

SQInteger GetIMEStateNative(HSQUIRRELVM v, ISystem& system) {
    auto& ime = system.GetIME();
    // Without text entry or a table argument the call does nothing and the script gets null.
    if (!ime || sq_gettop(v) < 2 || sq_gettype(v, 2) != OT_TABLE) return 0;
    std::string text, composition;
    std::vector<std::uint8_t> attributes;
    int caret = 0;
    ime->GetState(&text, &composition, &attributes, &caret);
    // Each value is pushed and then stored in the table. The table is addressed as slot 2 from the
    // bottom, so the pushes do not shift its index.
    PushText(v, text);
    SetSlot(v, 2, "text");
    PushText(v, composition);
    SetSlot(v, 2, "composition");
    sq_newarray(v, 0);
    for (std::uint8_t a : attributes) {
        sq_pushinteger(v, a);
        // The array lies just below the pushed byte, hence -2; the append pops the byte and leaves
        // the array on top for the next round.
        sq_arrayappend(v, -2);
    }
    SetSlot(v, 2, "attr");
    sq_pushinteger(v, caret);
    SetSlot(v, 2, "cursor");
    return 0;
}

SQInteger BeginIMENative(HSQUIRRELVM v, ISystem& system) {
    auto& ime = system.GetIME();
    if (!ime) return 0;
    // The input method may compose only for exactly 1 (the default).
    SQInteger mode = 1;
    // A number counts by its value and anything else by its truth, so 2 gives mode 2 and does not
    // open the input method, although 2 is true in a script.
    if (sq_gettop(v) >= 2 && !ArgNumber(v, 2, mode)) mode = ArgTruth(v, 2) ? 1 : 0;
    const bool open = mode == 1;
    std::string allowed;
    const bool limited = ArgString(v, 3, allowed);
    // Null means that no limit was given, while an empty string is passed on as a limit. The
    // pointer belongs to the local `allowed`, so it holds only until this native returns.
    ime->Begin(open, limited ? allowed.c_str() : nullptr);
    return 0;
}

SQInteger EndIMENative(HSQUIRRELVM, ISystem& system) {
    // The text and the finished flag stay for the script to read.
    if (auto& ime = system.GetIME()) ime->End();
    return 0;
}

SQInteger SetIMETextNative(HSQUIRRELVM v, ISystem& system) {
    auto& ime = system.GetIME();
    std::string text;
    // An argument that ArgString does not accept leaves the entry's text as it was.
    if (ime && ArgString(v, 2, text)) ime->SetText(text);
    return 0;
}

SQInteger SetIMECursorNative(HSQUIRRELVM v, ISystem& system) {
    auto& ime = system.GetIME();
    SQInteger position = 0;
    if (ime && ArgNumber(v, 2, position)) ime->SetCursor(static_cast<int>(position));
    return 0;
}

SQInteger IsFinishedIMENative(HSQUIRRELVM v, ISystem& system) {
    auto& ime = system.GetIME();
    // Without text entry this is true, so a script that waits for the entry to finish does not
    // wait forever.
    return PushBool(v, !ime || ime->IsFinished());
}

} // namespace

void RegisterSystemNatives(Sqrat::Table& table) {
    // These names and signatures are what scripts call, so renaming an entry breaks the scripts
    // that use it. The help text has to be kept in step with the native by hand.
    static constexpr NativeEntry kNatives[] = {
        {"BindClass", WithSystem<BindClassNative>, "() binds the engine's script classes again"},
        {"Update", WithSystem<UpdateNative>,
         "() runs one engine update now, as the frame loop does each update: the update "
         "function and every frame task"},
        {"SetGlobalUpdateFunction", WithSystem<SetGlobalUpdateFunctionNative>,
         "(function) -> function: the function the engine calls once an update (null: none); "
         "returns its argument"},
        {"IsKeyDown", WithSystem<IsKeyDownNative>,
         "(code) -> bool: the key of that [key code](#key-codes) is down (200 up, 208 down, 203 "
         "left, 205 right, 44 Z, 28 Enter, 57 Space, 1 Escape)"},
        {"IsPushKey", IsPushKeyNative,
         "(code) -> bool: always false, for every [key code](#key-codes): IsKeyDown tells whether "
         "a key is down"},
        {"GetKeyboardState", WithSystem<GetKeyboardStateNative>,
         "() -> integer: the code of the first key that is down, -1 when none is"},
        {"GetJoyNum", WithSystem<GetJoyNumNative>, "() -> integer: the number of joysticks"},
        {"GetJoyAxisState", WithSystem<GetJoyAxisStateNative>,
         "() -> integer: the code of the first joystick axis pushed past half way, -1 when none "
         "is"},
        {"GetJoyButtonState", WithSystem<GetJoyButtonStateNative>,
         "() -> integer: the code of the first joystick button or direction that is down, -1 when "
         "none is"},
        {"GetIMEState", WithSystem<GetIMEStateNative>,
         "(table) stores the text entry's text, composition, attr (an array, one attribute a "
         "byte) and cursor in the table"},
        {"BeginIME", WithSystem<BeginIMENative>,
         "([open [, allowed]]) starts text entry; open (default true) lets the input method "
         "compose, allowed limits the characters"},
        {"EndIME", WithSystem<EndIMENative>, "() ends text entry; its text stays to be read"},
        {"SetIMEText", WithSystem<SetIMETextNative>, "(text) replaces the entry's text"},
        {"SetIMECursor", WithSystem<SetIMECursorNative>, "(position) moves the entry's caret"},
        {"IsFinishedIME", WithSystem<IsFinishedIMENative>,
         "() -> bool: the entry was confirmed (true without text entry)"},
    };
    BindNatives(table, kNatives);
}

} // namespace Tarn
