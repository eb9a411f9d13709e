#pragma once
// The plain utility functions of every `libmise` table: console logging with levels and colours,
// file searches and the few file changes scripts may make (inside the game folder only), text
// functions that step over double-byte characters, the local clock, fonts, and what scripts may
// ask of the shell. Bound by ScriptAPI::Bind.
#include "squirrel/include/squirrel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace VL4 {
class FileFinder;
}

namespace Mise {

// One open file search of a script: the finder and the name of its current entry.
struct FileSearch {
    FileSearch();
    ~FileSearch();
    std::unique_ptr<VL4::FileFinder> finder;
    std::string current;
};

// What the shell lets scripts ask of it; each empty one makes its function do nothing.
struct ScriptShellHooks {
    // Asks the shell to end the program through its normal shut-down.
    std::function<void()> exitApp;
    // Waits that many milliseconds (the shell cuts it short when the program is asked to end).
    std::function<void(int)> sleep;
    // Minimises the game window.
    std::function<void()> minimiseWindow;
    // Whether the key with that Windows virtual-key code is down.
    std::function<bool(int)> keyDown;
    // Hides the mouse pointer over the game window for 0, else shows it in the shape of that
    // Windows system cursor id (port::os::PointerShapeOfCursorId).
    std::function<void(int)> setCursor;
};
ScriptShellHooks& GetScriptShellHooks();

// The face text layouts use when they prefer the default font; empty until a script names one.
std::string GetDefaultFontName();

// Opens a file, folder or address with the desktop's handler: `xdg-open` started directly with
// the target as its one argument, never through a shell. The child's id, or -1 (also for a
// target that does not convert from the code page).
pid_t OpenWithDesktop(const std::string& target);

// Moves a file or folder into the user's freedesktop trash: the home trash ($XDG_DATA_HOME/Trash,
// by default ~/.local/share/Trash, made with the folders on its way when missing) when it lies
// on the entry's file system, else the user's trash at the top of the entry's own mount
// ($topdir/.Trash-$uid, made with mode 0700 when missing). The entry is renamed into files/
// beside an info/NAME.trashinfo naming where it came from (absolute in the home trash, from
// $topdir on in a mount's). False when that trash cannot take it, and then nothing is made
// anywhere and nothing is ever deleted instead.
bool MoveToTrash(const std::string& diskPath);

// How recycling tells file systems apart: the device a path lies on, false when it cannot be
// read. stat() unless a test puts another answer in place, so that a folder can stand for the
// top of another mount.
std::function<bool(const std::string& path, dev_t& device)>& TrashDeviceOf();

namespace ScriptUtility {
SQInteger SetDefaultFontName(HSQUIRRELVM v);
SQInteger LoadFont(HSQUIRRELVM v);
SQInteger StrSplit(HSQUIRRELVM v);
SQInteger StrLen(HSQUIRRELVM v);
SQInteger StrBytes(HSQUIRRELVM v);
SQInteger IsValidFileName(HSQUIRRELVM v);
SQInteger StrTrim(HSQUIRRELVM v);
SQInteger Echo(HSQUIRRELVM v);
SQInteger SetLogLevel(HSQUIRRELVM v);
SQInteger Crit(HSQUIRRELVM v);
SQInteger Error(HSQUIRRELVM v);
SQInteger Warn(HSQUIRRELVM v);
SQInteger Info(HSQUIRRELVM v);
SQInteger Notice(HSQUIRRELVM v);
SQInteger Trace(HSQUIRRELVM v);
SQInteger FindFirstFile(HSQUIRRELVM v);
SQInteger FindNextFile(HSQUIRRELVM v);
SQInteger FindClose(HSQUIRRELVM v);
SQInteger GetFindFileName(HSQUIRRELVM v);
SQInteger GetFileAttributes(HSQUIRRELVM v);
SQInteger GetFileIdentity(HSQUIRRELVM v);
SQInteger ShortenFile(HSQUIRRELVM v);
SQInteger HoldFile(HSQUIRRELVM v);
SQInteger WriteFailure(HSQUIRRELVM v);
SQInteger CreateDirectory(HSQUIRRELVM v);
SQInteger DeleteFile(HSQUIRRELVM v);
SQInteger GetFileSize(HSQUIRRELVM v);
SQInteger GetYear(HSQUIRRELVM v);
SQInteger GetMonth(HSQUIRRELVM v);
SQInteger GetDay(HSQUIRRELVM v);
SQInteger GetHour(HSQUIRRELVM v);
SQInteger GetMinute(HSQUIRRELVM v);
SQInteger GetSecond(HSQUIRRELVM v);
SQInteger TimeGetTime(HSQUIRRELVM v);
SQInteger Sleep(HSQUIRRELVM v);
SQInteger GetAsyncKeyState(HSQUIRRELVM v);
SQInteger GetUserName(HSQUIRRELVM v);
SQInteger ExitApp(HSQUIRRELVM v);
SQInteger CloseAppWindow(HSQUIRRELVM v);
SQInteger MessageBox(HSQUIRRELVM v);
SQInteger Execute(HSQUIRRELVM v);
SQInteger SetCursor(HSQUIRRELVM v);
} // namespace ScriptUtility

} // namespace Mise
