#include "mise/script/ScriptUtility.h"

#include "mise/io/IFileIO.h"
#include "mise/script/ScriptAPI.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FileFinder.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/FileReader.h"
#include "platform/files/GameFolder.h"
#include "platform/files/ReplaceFileContents.h"
#include "port/font/GlyphFont.h"
#include "port/os/Clock.h"
#include "port/os/CodePage.h"
#include "port/os/MessageBox.h"
#include "port/os/ThreadStart.h"
#include "port/os/UserName.h"
#include "squirrel/include/sqstdio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <stdio_ext.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Mise {

namespace {

const char kInvalidArguments[] = "Invalid arguments.";

std::mutex& ProcessLock() {
    static std::mutex lock;
    return lock;
}
std::string& DefaultFontName() {
    static std::string name;
    return name;
}
SQInteger Args(HSQUIRRELVM v) {
    return sq_gettop(v) - 1;
}

// A string argument that is not a string reads as "".
std::string StringArg(HSQUIRRELVM v, SQInteger idx) {
    const SQChar* text = nullptr;
    if (sq_gettype(v, idx) != OT_STRING || SQ_FAILED(sq_getstring(v, idx, &text))) return {};
    return std::string(text, std::size_t(sq_getsize(v, idx)));
}

// Integers and floats (truncated) read as themselves, anything else as the default.
SQInteger IntArg(HSQUIRRELVM v, SQInteger idx, SQInteger fallback) {
    SQInteger i = 0;
    SQFloat f = 0;
    if (sq_gettype(v, idx) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, idx, &i))) return i;
    if (sq_gettype(v, idx) == OT_FLOAT && SQ_SUCCEEDED(sq_getfloat(v, idx, &f)))
        return SQInteger(f);
    return fallback;
}

SQInteger PushInt(HSQUIRRELVM v, SQInteger value) {
    sq_pushinteger(v, value);
    return 1;
}

SQInteger PushBool(HSQUIRRELVM v, bool value) {
    sq_pushbool(v, value ? SQTrue : SQFalse);
    return 1;
}

SQInteger PushString(HSQUIRRELVM v, const std::string& text) {
    sq_pushstring(v, text.data(), SQInteger(text.size()));
    return 1;
}

// How far CharNextA steps from text[at]: a lead byte takes its trail byte with it.
std::size_t CharLength(const std::string& text, std::size_t at) {
    if (at + 1 < text.size() && text[at + 1] != '\0' &&
        port::os::IsLeadByte(static_cast<unsigned char>(text[at]), port::os::LeadBytes::Cp932))
        return 2;
    return 1;
}

// The ANSI escape for a console text attribute: the red, green and blue bits in Windows'
// order, intensity as the bright colours, the same for the background.
std::string AnsiColour(int attribute) {
    auto colour = [](int bits) { return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0); };
    const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
    return "\x1b[" + std::to_string(((fg & 8) ? 90 : 30) + colour(fg)) + ";" +
           std::to_string(((bg & 8) ? 100 : 40) + colour(bg)) + "m";
}

// Writes the text unchanged to standard output; a colour is shown only on a terminal, where the
// default attributes come back afterwards.
void Print(const std::string& text, int attribute) {
    const bool colour = attribute >= 0 && isatty(STDOUT_FILENO);
    if (colour) std::fputs(AnsiColour(attribute).c_str(), stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (colour) std::fputs("\x1b[0m", stdout);
    std::fflush(stdout);
}

ScriptAPI* Caller(HSQUIRRELVM v) {
    ScriptAPI* api = ScriptAPI::FromEnv(v, true);
    return api && api->BelongsTo(v) ? api : nullptr;
}

SQInteger Log(HSQUIRRELVM v, int level, int attribute) {
    ScriptAPI* api = Caller(v);
    if (!api) return sq_throwerror(v, "API instance not found.");
    if (api->GetLogLevel() < level) return 0;
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    Print(StringArg(v, 2), attribute);
    return 0;
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// A path a script may change: mapped to the disk and inside the game folder. A change refused for
// where it goes says why, as `what` ("cannot be made").
bool ChangeablePath(const std::string& path, VL4::GameFolderUse use, std::string_view what,
                    std::string* disk) {
    *disk = VL4::ToDiskPath(path).Bytes();
    return !disk->empty() && VL4::ScriptMayChange(*disk, *disk, use, what);
}

std::string PercentEncoded(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool WriteWhole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

} // namespace

FileSearch::FileSearch() = default;
FileSearch::~FileSearch() = default;

ScriptShellHooks& GetScriptShellHooks() {
    static ScriptShellHooks hooks;
    return hooks;
}

std::string GetDefaultFontName() {
    std::lock_guard lock(ProcessLock());
    return DefaultFontName();
}

pid_t OpenWithDesktop(const std::string& target) {
    std::string utf8;
    // A target that does not convert names nothing the desktop could open.
    if (!port::os::Cp932ToUtf8(target, &utf8, port::os::BadText::Fail)) return -1;
    // A target that reads as an option is named as a path instead.
    if (!utf8.empty() && utf8[0] == '-') utf8 = "./" + utf8;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), utf8.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

std::function<bool(const std::string& path, dev_t& device)>& TrashDeviceOf() {
    static std::function<bool(const std::string&, dev_t&)> deviceOf = [](const std::string& path,
                                                                         dev_t& device) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) return false;
        device = st.st_dev;
        return true;
    };
    return deviceOf;
}

namespace {

// The folder that holds path (or path itself when it is a folder), "/" at the top.
std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The device of the nearest existing folder on the way to path.
bool DeviceOnTheWay(std::string path, dev_t& device) {
    while (!TrashDeviceOf()(path, device)) {
        if (path == "/") return false;
        path = Parent(path);
    }
    return true;
}

// The top of the mount that holds `folder` (absolute, resolved): the last folder on the way up
// that still lies on the same device.
std::string MountTop(std::string folder, dev_t device) {
    while (folder != "/") {
        const std::string up = Parent(folder);
        dev_t upDevice{};
        if (!TrashDeviceOf()(up, upDevice) || upDevice != device) break;
        folder = up;
    }
    return folder;
}

// Makes the folders of `folder` that are missing, each for this user alone (as the desktop's
// conventions make the user's own folders), and notes each one made in `made`; false when one
// cannot be made.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made) {
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (folder == "/" || !MakeFolders(Parent(folder), made)) return false;
    if (mkdir(folder.c_str(), 0700) != 0) return errno == EEXIST;
    made.push_back(folder);
    return true;
}

// Takes away the folders a trashing that failed had made, the last made first.
void RemoveFolders(const std::vector<std::string>& made) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        rmdir(folder->c_str());
}

// Puts the entry into the trash folder `trash` (made when missing, with the folders noted in
// `made`): info/NAME.trashinfo claims a name and says where the entry came from (`origin`, as
// the info file spells it), then the entry is renamed into files/NAME. False, with nothing left
// behind but the folders noted, when any step fails.
bool TrashInto(const std::string& diskPath, const std::string& trash, const std::string& base,
               const std::string& origin, std::vector<std::string>& made) {
    if (!MakeFolders(trash + "/files", made) || !MakeFolders(trash + "/info", made)) return false;
    std::tm local = LocalNow();
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info =
        "[Trash Info]\nPath=" + PercentEncoded(origin) + "\nDeletionDate=" + date + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const std::string infoPath = trash + "/info/" + name + ".trashinfo";
        // The info file claims the name first, so two trashings never share one.
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        const bool written = WriteWhole(fd, info);
        close(fd);
        if (written && rename(diskPath.c_str(), (trash + "/files/" + name).c_str()) == 0)
            return true;
        unlink(infoPath.c_str());
        return false;
    }
    return false;
}

// The user's own trash folder at the top of a mount, made when missing (noted in `made`): a
// real folder of this user that no one else may enter. Empty when there is none to be had.
std::string TopTrash(const std::string& top, std::vector<std::string>& made) {
    const std::string trash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(getuid());
    if (mkdir(trash.c_str(), 0700) == 0)
        made.push_back(trash);
    else if (errno != EEXIST)
        return {};
    struct stat st {};
    if (lstat(trash.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return trash;
}

} // namespace

bool MoveToTrash(const std::string& diskPath) {
    // The entry itself may be a link: only its folder is resolved.
    const std::size_t slash = diskPath.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : diskPath.substr(0, slash + 1);
    const std::string folder = VL4::RealPath(parent);
    if (folder.empty()) return false;
    const std::string base = diskPath.substr(slash == std::string::npos ? 0 : slash + 1);
    if (base.empty() || base == "." || base == "..") return false;
    const std::string absolute = (folder == "/" ? "" : folder) + "/" + base;
    dev_t device{};
    if (!TrashDeviceOf()(folder, device)) return false;
    // A trashing that cannot happen makes nothing: the entry must be there, and its name must
    // leave room for the record's ".trashinfo".
    struct stat entry {};
    if (lstat(diskPath.c_str(), &entry) != 0 ||
        base.size() + std::strlen(".trashinfo") > std::size_t(NAME_MAX))
        return false;

    std::vector<std::string> made;
    bool trashed = false;
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        data = std::string(home) + "/.local/share";
    dev_t homeDevice{};
    if (!data.empty() && DeviceOnTheWay(data, homeDevice) && homeDevice == device) {
        // The home trash takes every entry of its own file system, and only those (a rename
        // cannot cross to another); it is made, with the data folder, when missing.
        trashed = TrashInto(diskPath, data + "/Trash", base, absolute, made);
    } else {
        // An entry of another file system goes to the user's trash at the top of its own mount,
        // where it is named from there.
        const std::string top = MountTop(folder, device);
        const std::string trash = TopTrash(top, made);
        trashed = !trash.empty() && absolute.size() > top.size() &&
                  TrashInto(diskPath, trash, base, absolute.substr(top == "/" ? 1 : top.size() + 1),
                            made);
    }
    if (!trashed) RemoveFolders(made);
    return trashed;
}

namespace ScriptUtility {

SQInteger SetDefaultFontName(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    std::lock_guard lock(ProcessLock());
    DefaultFontName() = StringArg(v, 2);
    return 0;
}

SQInteger LoadFont(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string path = StringArg(v, 2);
    std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str()));
    if (!io) return sq_throwerror(v, ("Can't open file [" + path + "]").c_str());
    const std::int64_t size = io->GetSize();
    if (size <= 0 || size > 0x7FFFFFFF) {
        io->Close();
        return sq_throwerror(v, ("Can't load font file [" + path + "]").c_str());
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const bool read = io->Read(bytes.data(), std::uint32_t(size));
    io->Close();
    if (!read) return 0;
    // TrueType, OpenType and collections, by their tags.
    static const char* const tags[] = {"\x00\x01\x00\x00", "OTTO", "true", "ttcf"};
    bool font = false;
    for (const char* tag : tags)
        font = font || (bytes.size() >= 4 && std::equal(tag, tag + 4, bytes.begin()));
    if (!font || !port::font::GlyphFont::AddFontData(bytes.data(), bytes.size()))
        return sq_throwerror(v, ("Can't load font file [" + path + "]").c_str());
    return 0;
}

SQInteger StrSplit(HSQUIRRELVM v) {
    if (Args(v) != 3) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringArg(v, 2);
    const SQInteger start = IntArg(v, 3, 0), count = IntArg(v, 4, 0);
    std::size_t at = 0;
    for (SQInteger i = 0; i < start; ++i) {
        if (at >= text.size()) return PushString(v, "");
        at += CharLength(text, at);
    }
    if (at >= text.size() || count < 0) return PushString(v, "");
    std::size_t end = at;
    for (SQInteger i = 0; i < count && end < text.size(); ++i)
        end += CharLength(text, end);
    return PushString(v, text.substr(at, end - at));
}

SQInteger StrLen(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringArg(v, 2);
    SQInteger n = 0;
    for (std::size_t at = 0; at < text.size(); at += CharLength(text, at))
        ++n;
    return PushInt(v, n);
}

SQInteger StrBytes(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    return PushInt(v, SQInteger(StringArg(v, 2).size()));
}

SQInteger IsValidFileName(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringArg(v, 2);
    bool valid = true;
    for (std::size_t at = 0; at < text.size() && valid;) {
        const std::size_t n = CharLength(text, at);
        if (n == 1) {
            const auto c = static_cast<signed char>(text[at]);
            valid = c >= 32 && c < 127 &&
                    std::string_view("\\/:*?\"<>|").find(char(c)) == std::string_view::npos;
        }
        at += n;
    }
    sq_pushbool(v, valid ? SQTrue : SQFalse);
    return 1;
}

SQInteger StrTrim(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string text = StringArg(v, 2);
    auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    std::size_t begin = 0;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    // Backwards by whole characters: a trail byte that looks like a blank stays with its lead.
    std::vector<std::size_t> starts;
    for (std::size_t at = begin; at < text.size(); at += CharLength(text, at))
        starts.push_back(at);
    std::size_t end = text.size();
    while (!starts.empty() && CharLength(text, starts.back()) == 1 && blank(text[starts.back()])) {
        end = starts.back();
        starts.pop_back();
    }
    return PushString(v, text.substr(begin, end - begin));
}

SQInteger Echo(HSQUIRRELVM v) {
    const SQInteger n = Args(v);
    if (n < 1 || n > 2) return sq_throwerror(v, kInvalidArguments);
    static const int attributes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F};
    const SQInteger colour = n == 2 ? IntArg(v, 3, -1) : -1;
    Print(StringArg(v, 2), colour >= 0 && colour <= 13 ? attributes[colour] : -1);
    return 0;
}

SQInteger SetLogLevel(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    ScriptAPI* api = Caller(v);
    if (!api) return sq_throwerror(v, "API instance not found.");
    api->SetLogLevel(int(IntArg(v, 2, 0)));
    return 0;
}

SQInteger Crit(HSQUIRRELVM v) {
    return Log(v, 1, 0x4C);
}
SQInteger Error(HSQUIRRELVM v) {
    return Log(v, 2, 0x0C);
}
SQInteger Warn(HSQUIRRELVM v) {
    return Log(v, 3, 0x0E);
}
SQInteger Info(HSQUIRRELVM v) {
    return Log(v, 4, -1);
}
SQInteger Notice(HSQUIRRELVM v) {
    return Log(v, 5, 0x0A);
}
SQInteger Trace(HSQUIRRELVM v) {
    return Log(v, 6, 0x08);
}

SQInteger FindFirstFile(HSQUIRRELVM v) {
    ScriptAPI* api = Caller(v);
    if (Args(v) != 1 || !api) return sq_throwerror(v, kInvalidArguments);
    const std::string pattern = StringArg(v, 2);
    const std::size_t slash = pattern.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
    const std::string wildcard = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    auto search = std::make_unique<FileSearch>();
    search->finder = std::make_unique<VL4::FileFinder>();
    if (!search->finder->FindFirstWildcard(folder.c_str(), wildcard.c_str(), nullptr)) {
        sq_pushnull(v);
        return 1;
    }
    const std::string& found = search->finder->GetCurrent();
    search->current = found.substr(found.find_last_of("\\/") + 1);
    return PushInt(v, api->AddSearch(std::move(search)));
}

SQInteger FindNextFile(HSQUIRRELVM v) {
    ScriptAPI* api = Caller(v);
    if (Args(v) != 1 || !api) return sq_throwerror(v, kInvalidArguments);
    FileSearch* search = api->GetSearch(int(IntArg(v, 2, -1)));
    bool found = search && search->finder->FindNext();
    if (found) {
        const std::string& path = search->finder->GetCurrent();
        search->current = path.substr(path.find_last_of("\\/") + 1);
    }
    sq_pushbool(v, found ? SQTrue : SQFalse);
    return 1;
}

SQInteger FindClose(HSQUIRRELVM v) {
    ScriptAPI* api = Caller(v);
    if (Args(v) != 1 || !api) return sq_throwerror(v, kInvalidArguments);
    sq_pushbool(v, api->CloseSearch(int(IntArg(v, 2, -1))) ? SQTrue : SQFalse);
    return 1;
}

SQInteger GetFindFileName(HSQUIRRELVM v) {
    ScriptAPI* api = Caller(v);
    if (Args(v) != 1 || !api) return sq_throwerror(v, kInvalidArguments);
    FileSearch* search = api->GetSearch(int(IntArg(v, 2, -1)));
    if (!search) {
        sq_pushnull(v);
        return 1;
    }
    return PushString(v, search->current);
}

SQInteger GetFileAttributes(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    struct stat st {};
    if (stat(VL4::ToDiskPath(StringArg(v, 2)).c_str(), &st) != 0) return PushInt(v, -1);
    // FILE_ATTRIBUTE_DIRECTORY, else FILE_ATTRIBUTE_ARCHIVE as a written file has; read-only
    // when no one may write it.
    SQInteger attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= 0x01;
    return PushInt(v, attributes);
}

SQInteger GetFileIdentity(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string identity = VL4::FileIdentity(VL4::ToDiskPath(StringArg(v, 2)).Bytes());
    if (identity.empty()) {
        sq_pushnull(v);
        return 1;
    }
    return PushString(v, identity);
}

SQInteger ShortenFile(HSQUIRRELVM v) {
    SQFILE handle = nullptr;
    SQInteger length = 0;
    if (Args(v) != 2 || SQ_FAILED(sqstd_getfile(v, 2, &handle)) || !handle ||
        sq_gettype(v, 3) != OT_INTEGER)
        return sq_throwerror(v, kInvalidArguments);
    sq_getinteger(v, 3, &length);
    FILE* file = static_cast<FILE*>(handle);
    const int fd = ::fileno(file);
    const int access = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
    struct stat st {};
    if (length < 0 || access < 0 || (access & O_ACCMODE) == O_RDONLY || ::fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode) || length > st.st_size)
        return PushBool(v, false);
    // What the stream still holds would land after the cut: it goes first.
    ::__fpurge(file);
    if (::ftruncate(fd, off_t(length)) != 0) return PushBool(v, false);
    ::clearerr(file);
    return PushBool(v, std::fseek(file, long(length), SEEK_SET) == 0);
}

SQInteger HoldFile(HSQUIRRELVM v) {
    SQFILE handle = nullptr;
    if (Args(v) != 1 || SQ_FAILED(sqstd_getfile(v, 2, &handle)) || !handle)
        return sq_throwerror(v, kInvalidArguments);
    const int fd = ::fileno(static_cast<FILE*>(handle));
    int held;
    do {
        held = fd >= 0 ? ::flock(fd, LOCK_EX | LOCK_NB) : -1;
    } while (held != 0 && fd >= 0 && errno == EINTR);
    if (held == 0) return PushBool(v, true);
    if (fd >= 0 && errno == EWOULDBLOCK) return PushBool(v, false);
    // The file system keeps no such locks: nothing is held, nor known to hold it.
    sq_pushnull(v);
    return 1;
}

SQInteger WriteFailure(HSQUIRRELVM v) {
    const SQInteger n = Args(v);
    std::string why;
    if (n == 1 && sq_gettype(v, 2) == OT_INSTANCE) {
        SQInteger error = 0;
        if (SQ_FAILED(sqstd_getfileerror(v, 2, &error))) return sq_throwerror(v, kInvalidArguments);
        if (error != 0) why = std::strerror(int(error));
    } else if ((n == 1 || n == 2) && sq_gettype(v, 2) == OT_STRING) {
        SQBool whole = SQTrue;
        if (n == 2 && sq_gettype(v, 3) != OT_BOOL) return sq_throwerror(v, kInvalidArguments);
        if (n == 2) sq_getbool(v, 3, &whole);
        why = VL4::WriteFailure(StringArg(v, 2), whole != SQFalse);
    } else {
        return sq_throwerror(v, kInvalidArguments);
    }
    if (why.empty()) {
        sq_pushnull(v);
        return 1;
    }
    return PushString(v, why);
}

SQInteger CreateDirectory(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    std::string disk;
    if (!ChangeablePath(StringArg(v, 2), VL4::GameFolderUse::NewFolder, "cannot be made", &disk))
        return PushInt(v, 0);
    return PushInt(v, mkdir(disk.c_str(), 0777) == 0 ? 1 : 0);
}

SQInteger DeleteFile(HSQUIRRELVM v) {
    const SQInteger n = Args(v);
    if (n < 1 || n > 2) return sq_throwerror(v, kInvalidArguments);
    SQBool recycle = SQTrue;
    if (n == 2 && sq_gettype(v, 3) == OT_BOOL) sq_getbool(v, 3, &recycle);
    std::string disk;
    if (!ChangeablePath(StringArg(v, 2), VL4::GameFolderUse::Entry, "cannot be removed", &disk))
        return PushInt(v, 0);
    // Recycling moves the entry, a link as a link; a plain delete removes files and links only.
    if (recycle) return PushInt(v, MoveToTrash(disk) ? 1 : 0);
    struct stat st {};
    if (lstat(disk.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return PushInt(v, 0);
    return PushInt(v, unlink(disk.c_str()) == 0 ? 1 : 0);
}

SQInteger GetFileSize(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const std::string path = StringArg(v, 2);
    if (std::unique_ptr<IFileIO> io(OpenFileReader(path.c_str())); io) {
        const std::int64_t size = io->GetSize();
        io->Close();
        return PushInt(v, SQInteger(size));
    }
    // While packages are mounted the reader finds only theirs; a file the game wrote lies on
    // the disk.
    VL4::FileReader disk;
    if (disk.Open(path.c_str())) return PushInt(v, SQInteger(disk.GetSize()));
    sq_pushnull(v);
    return 1;
}

SQInteger GetYear(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_year + 1900);
}
SQInteger GetMonth(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_mon + 1);
}
SQInteger GetDay(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_mday);
}
SQInteger GetHour(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_hour);
}
SQInteger GetMinute(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_min);
}
SQInteger GetSecond(HSQUIRRELVM v) {
    return PushInt(v, LocalNow().tm_sec);
}

SQInteger TimeGetTime(HSQUIRRELVM v) {
    return PushInt(v, static_cast<SQInteger>(port::os::MonotonicMilliseconds()));
}

SQInteger Sleep(HSQUIRRELVM v) {
    // A negative wait would never end, and a wait of no number is no request at all.
    if (Args(v) != 1 || (sq_gettype(v, 2) != OT_INTEGER && sq_gettype(v, 2) != OT_FLOAT) ||
        IntArg(v, 2, -1) < 0)
        return sq_throwerror(v, kInvalidArguments);
    const int ms = int(IntArg(v, 2, 0));
    if (const auto& sleep = GetScriptShellHooks().sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return 0;
}

SQInteger GetAsyncKeyState(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const auto& keyDown = GetScriptShellHooks().keyDown;
    // The high bit of the 16-bit state, sign-extended.
    return PushInt(v, keyDown && keyDown(int(IntArg(v, 2, -1))) ? -32768 : 0);
}

SQInteger GetUserName(HSQUIRRELVM v) {
    char name[257];
    std::uint32_t size = sizeof name;
    if (!port::os::GetUserNameA(name, &size)) return sq_throwerror(v, "Failed GetUserName API.");
    return PushString(v, name);
}

SQInteger ExitApp(HSQUIRRELVM v) {
    if (Args(v) != 0) return sq_throwerror(v, kInvalidArguments);
    // The shell ends the program as it always does: threads joined, files flushed.
    if (const auto& exitApp = GetScriptShellHooks().exitApp) exitApp();
    return 0;
}

SQInteger CloseAppWindow(HSQUIRRELVM v) {
    if (Args(v) != 0) return sq_throwerror(v, kInvalidArguments);
    if (const auto& minimise = GetScriptShellHooks().minimiseWindow) minimise();
    return 0;
}

SQInteger MessageBox(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    std::string text;
    port::os::Cp932ToUtf8(StringArg(v, 2), &text, port::os::BadText::Mark);
    port::os::ShowMessageBox("", text, port::os::MessageIcon::None);
    return 0;
}

SQInteger Execute(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    const pid_t child = OpenWithDesktop(StringArg(v, 2));
    // The opener hands over to the desktop and ends; it is waited for off the game thread.
    // Without a thread for that, the opener still runs; only its exit is not collected.
    if (child <= 0) return 0;
    std::thread waiter = port::os::StartThreadOrSay("the thread that waits for xdg-open",
                                                    "the target opens all the same",
                                                    [child] { waitpid(child, nullptr, 0); });
    if (waiter.joinable()) waiter.detach();
    return 0;
}

SQInteger SetCursor(HSQUIRRELVM v) {
    if (Args(v) != 1) return sq_throwerror(v, kInvalidArguments);
    if (const auto& set = GetScriptShellHooks().setCursor) set(int(IntArg(v, 2, 0)));
    return 0;
}

} // namespace ScriptUtility
} // namespace Mise
