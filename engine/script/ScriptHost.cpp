#include "engine/script/ScriptHost.h"

#include "engine/script/ScriptArgs.h"
#include "platform/files/DiskPath.h"
#include "platform/files/FailureReport.h"
#include "platform/files/GameFolder.h"
#include "platform/files/GameFolderPlace.h"
#include "platform/files/PackageFileReader.h"
#include "platform/files/ReplaceFileContents.h"
#include "sqrat/Exception.h"
#include "sqrat/Object.h"
#include "sqrat/TNLocalScript.h"
#include "squirrel/include/sqstdaccess.h"
#include "squirrel/include/sqstdblob.h"
#include "squirrel/include/sqstdio.h"
#include "squirrel/include/sqstdmath.h"
#include "squirrel/include/sqstdstring.h"
#include "squirrel/include/sqstdsystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <vector>

namespace Tarn {
namespace {

// Scripts of the game change files only inside the game folder and never start programs. A
// change refused for where it goes says why, so that an author tells it from a full disk.
SQBool ScriptAccess(HSQUIRRELVM, const SQChar* path, SQInteger access) {
    switch (access) {
    case SQSTD_ACCESS_WRITE:
        return VL4::ScriptMayChange(path, path, VL4::GameFolderUse::Contents, "cannot be written");
    case SQSTD_ACCESS_ENTRY:
        return VL4::ScriptMayChange(path, path, VL4::GameFolderUse::Entry,
                                    "cannot be removed or renamed");
    default:
        return SQFalse;
    }
}

// Scripts name files as the engine's own file functions take them: CP932 text, `\` or `/`
// between folders. The io and system libraries then reach the file those functions reach, and
// ScriptAccess judges that file. A name that does not convert reaches no file at all.
SQRESULT ScriptFileName(HSQUIRRELVM v, const SQChar* name) {
    const std::string disk = VL4::ToDiskPath(name).Bytes();
    if (disk.empty() && *name) return SQ_ERROR;
    sq_pushstring(v, disk.data(), static_cast<SQInteger>(disk.size()));
    return SQ_OK;
}

// A file a script replaces whole keeps its earlier copy until the new one is, as the engine's
// own saves do, under the same rules, and a save that fails says why as theirs do.
SQInteger ReplaceScriptFile(HSQUIRRELVM, const SQChar* path, const void* data, SQInteger size) {
    VL4::ReplaceFailure failure = VL4::ReplaceFailure::None;
    if (size >= 0 && VL4::SaveGameFile(path, data, std::size_t(size), &failure))
        return SQSTD_REPLACE_DONE;
    return failure == VL4::ReplaceFailure::NotWritten ? SQSTD_REPLACE_NOT_WRITTEN
                                                      : SQSTD_REPLACE_NOT_OPENED;
}

// A file a script writes through file() is opened in the folder that the game folder's rule
// judged, found once: a folder replaced meanwhile cannot lead the write elsewhere.
int OpenScriptFile(HSQUIRRELVM, const SQChar* path, int flags, int mode) {
    VL4::GameFolderPlace place;
    if (!place.Find(path, VL4::GameFolderUse::Contents)) {
        // A refusal by the game folder's rules needs no reason; running out of descriptors does.
        if (errno != EMFILE && errno != ENFILE) errno = 0;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(place.Folder(), place.Name().c_str(), flags | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

HSQUIRRELVM CreateVM() {
    HSQUIRRELVM vm = sq_open(1024);
    if (!vm) return nullptr;
    sq_pushroottable(vm);
    sqstd_register_iolib(vm);
    sqstd_register_bloblib(vm);
    sqstd_register_mathlib(vm);
    sqstd_register_stringlib(vm);
    sqstd_register_systemlib(vm);
    sq_pop(vm, 1);
    sqstd_setfilenamemap(vm, &ScriptFileName);
    sqstd_setaccesscheck(vm, &ScriptAccess);
    sqstd_setfilereplacer(vm, &ReplaceScriptFile);
    sqstd_setfileopener(vm, &OpenScriptFile);
    sq_reservestack(vm, 0x7fff);
    sq_setcompilererrorhandler(vm, nullptr);
    sq_enabledebuginfo(vm, SQFalse);
    sq_setprintfunc(vm, nullptr, nullptr);
    sq_pushnull(vm);
    sq_seterrorhandler(vm);
    sq_pushnull(vm);
    sq_setdebughook(vm);
    return vm;
}

SQInteger ReadMemoryScript(SQUserPointer state, SQUserPointer destination, SQInteger wanted) {
    auto* s = static_cast<MemoryScriptState*>(state);
    if (!s || !s->start || !s->position || wanted <= 0) return 0;
    std::uint32_t done = static_cast<std::uint32_t>(s->position - s->start);
    std::uint32_t left = done < s->size ? s->size - done : 0;
    std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(wanted));
    if (n) std::memcpy(destination, s->position, n);
    s->position += n;
    return static_cast<SQInteger>(n);
}

bool CompileScriptFile(HSQUIRRELVM vm, const std::string& path, const HSQOBJECT& environment,
                       IfMissing missing) {
    if (!vm) return false;
    VL4::PackageFileReader reader;
    if (!reader.Open(path)) {
        if (missing == IfMissing::Report)
            VL4::ReportFailure(path, VL4::OpenFailure("cannot be opened", errno));
        return false;
    }
    const std::uint32_t size = reader.GetSize();
    std::vector<std::uint8_t> buffer;
    try {
        buffer.assign(std::size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        VL4::ReportFailure(path, "cannot be loaded: out of memory");
        return false;
    }
    // A file that delivers fewer bytes than it announces would run cut short: refuse it.
    if (size && !reader.Read(buffer.data(), size)) return false;
    reader.Close();

    const SQInteger top = sq_gettop(vm);
    if (size >= 2 && buffer[0] == 0xFA && buffer[1] == 0xFA) {
        MemoryScriptState state{buffer.data(), size, buffer.data()};
        Sqrat::TNLocalScript script(vm);
        if (!script.ReadCompiled(&ReadMemoryScript, &state)) {
            // The loader's reason, as loadfile raises it; a source file's compile error is
            // the compiler-error handler's to say.
            VL4::ReportScriptError(path, "the compiled script cannot be loaded: " +
                                             Sqrat::LastErrorString(vm));
            sq_reseterror(vm);
            sq_settop(vm, top);
            return false;
        }
        sq_pushobject(vm, script.GetObject());
    } else if (SQ_FAILED(sq_compilebuffer(vm, reinterpret_cast<const SQChar*>(buffer.data()),
                                          static_cast<SQInteger>(size), path.c_str(), SQTrue))) {
        sq_settop(vm, top);
        return false;
    }
    if (environment._type == OT_NULL)
        sq_pushroottable(vm);
    else
        sq_pushobject(vm, environment);
    const bool ran = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    sq_settop(vm, top);
    return ran;
}

bool CompileScriptFile(const std::string& path, const Sqrat::Object& environment) {
    return CompileScriptFile(environment.GetVM(), path, environment.GetObject());
}

namespace {

// Pushes root[name] when it is an array; false (nothing pushed) otherwise.
bool PushRootArray(HSQUIRRELVM vm, const char* name) {
    sq_pushroottable(vm);
    sq_pushstring(vm, name, -1);
    if (SQ_FAILED(sq_get(vm, -2))) {
        sq_reseterror(vm);
        sq_pop(vm, 1);
        return false;
    }
    sq_remove(vm, -2);
    if (sq_gettype(vm, -1) != OT_ARRAY) {
        sq_pop(vm, 1);
        return false;
    }
    return true;
}

// Pushes array[index] (the array at `arrayIdx`); false (nothing pushed) when it cannot be read.
bool PushElement(HSQUIRRELVM vm, SQInteger arrayIdx, SQInteger index) {
    arrayIdx = ScriptArgs::Absolute(vm, arrayIdx);
    if (sq_gettype(vm, arrayIdx) != OT_ARRAY) return false;
    sq_pushinteger(vm, index);
    if (SQ_FAILED(sq_get(vm, arrayIdx))) {
        sq_reseterror(vm);
        return false;
    }
    return true;
}

// The names are printed as data, never used as a format: a '%' in them stays as it is.
void AppendPiece(std::string& text, const char* format, const char* value) {
    char piece[8192];
    std::snprintf(piece, sizeof piece, format, value);
    text += piece;
}

} // namespace

void FormatCallStack(HSQUIRRELVM vm, std::string& text) {
    static const char kRule[] = "================\n";
    if (!vm) {
        text += kRule;
        return;
    }
    const SQInteger top = sq_gettop(vm);
    const bool haveNames = PushRootArray(vm, "debug_call_stack_name");
    const SQInteger names = haveNames ? sq_gettop(vm) : 0;
    const SQInteger n = haveNames ? sq_getsize(vm, names) : 0;
    if (n > 0) {
        const SQInteger lines = PushRootArray(vm, "debug_call_stack_line") ? sq_gettop(vm) : 0;
        const SQInteger files = PushRootArray(vm, "debug_call_stack_file") ? sq_gettop(vm) : 0;
        text += kRule;
        text += "CallStack\n";
        for (SQInteger i = 0; i < n; ++i) {
            const SQInteger mark = sq_gettop(vm);
            bool ok = PushElement(vm, names, i) && lines && PushElement(vm, lines, i) && files &&
                      PushElement(vm, files, i);
            if (ok) {
                const SQChar* name = nullptr;
                const SQChar* file = nullptr;
                SQInteger line = 0;
                if (sq_gettype(vm, mark + 1) != OT_STRING ||
                    SQ_FAILED(sq_getstring(vm, mark + 1, &name)))
                    name = nullptr;
                if (SQ_FAILED(sq_getinteger(vm, mark + 2, &line))) line = 0;
                if (sq_gettype(vm, mark + 3) != OT_STRING ||
                    SQ_FAILED(sq_getstring(vm, mark + 3, &file)))
                    file = "null";
                if (name)
                    AppendPiece(text, "Func=%s ", name);
                else
                    text += "Func=null ";
                char piece[64];
                std::snprintf(piece, sizeof piece, ": Line=%d ", static_cast<int>(line));
                text += piece;
                AppendPiece(text, ": File=%s\n", file);
            }
            sq_settop(vm, mark);
        }
    }
    text += kRule;
    sq_settop(vm, top);
}

} // namespace Tarn
