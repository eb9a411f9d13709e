// I/O library: the file class over C stdio, stdin/stdout/stderr, and loading, running and saving
// scripts. Source files may start with a UTF-8 or UTF-16 byte order mark (read as an 8-bit build
// reads them); a file that starts with the bytecode tag is read as a compiled closure. The file
// class and the loaders open the name the host maps a script's name to.
#include "sqstdio.h"

#include "sqstdaccess.h"
#include "squirrel/stdlib/SQStdFileName.h"
#include "squirrel/stdlib/SQStdRegister.h"
#include "squirrel/stdlib/SQStdStream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The open() flags of an fopen mode ('r', 'w' or 'a', then '+' to read and write, 'x' to refuse
// a file that exists; other letters, such as 'b', change nothing here), with the emptying of "w"
// apart; false for a mode fopen refuses.
bool OpenFlagsOf(const SQChar* mode, int& flags, bool& empties) {
    bool both = false, exclusive = false;
    for (const SQChar* c = mode + (*mode ? 1 : 0); *c && *c != ','; ++c) {
        if (*c == '+') both = true;
        if (*c == 'x') exclusive = true;
    }
    const int writes = (both ? O_RDWR : O_WRONLY) | O_CREAT | (exclusive ? O_EXCL : 0);
    empties = false;
    switch (*mode) {
    case 'r':
        flags = both ? O_RDWR : O_RDONLY;
        return true;
    case 'w':
        flags = writes;
        empties = true;
        return true;
    case 'a':
        flags = writes | O_APPEND;
        return true;
    default:
        return false;
    }
}

// fd, when it is a regular file; -1 (and fd closed) for anything else. It was opened without
// blocking, as a FIFO waits in open() for its other end (and a reader for a writer in every
// read), and is looked at before anything changes it: a device or a folder never ends a read,
// and only a regular file is emptied or written.
int KeepRegularFile(int fd, struct stat& info) {
    if (fd < 0) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status < 0 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = 0; // not a file to read or write here, which needs no reason
        return -1;
    }
    return fd;
}

// A descriptor of filename opened with flags, when it names a regular file; -1 for anything
// else.
int OpenRegularFile(const SQChar* filename, int flags, struct stat& info) {
    int fd;
    do {
        fd = open(filename, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return KeepRegularFile(fd, info);
}

// The stream over the regular file that openFile (given the open() flags of `mode`) opens,
// emptied first for "w"; null where the mode is none, the file no regular file, or emptying
// fails.
template <class Open> SQFILE OpenStream(const SQChar* mode, Open openFile) {
    int flags;
    bool empties;
    if (!mode || !OpenFlagsOf(mode, flags, empties)) return nullptr;
    struct stat info {};
    const int fd = openFile(flags, info);
    if (fd < 0) return nullptr;
    FILE* file = nullptr;
    if (!empties || ftruncate(fd, 0) == 0) file = fdopen(fd, mode);
    if (!file) close(fd);
    return (SQFILE)file;
}

// As sqstd_fopen, with the host's opener, which opens the file under its own rules.
SQFILE OpenThrough(HSQUIRRELVM v, SQSTDOPENFILE opener, const SQChar* filename,
                   const SQChar* mode) {
    return OpenStream(mode, [&](int flags, struct stat& info) {
        return KeepRegularFile(opener(v, filename, flags | O_NONBLOCK | O_CLOEXEC, 0666), info);
    });
}

} // namespace

extern "C" {

// As fopen, for regular files only.
SQFILE sqstd_fopen(const SQChar* filename, const SQChar* mode) {
    if (!filename) return nullptr;
    return OpenStream(
        mode, [&](int flags, struct stat& info) { return OpenRegularFile(filename, flags, info); });
}

SQInteger sqstd_fread(SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (size <= 0 || count <= 0) return 0;
    return (SQInteger)fread(buffer, (size_t)size, (size_t)count, (FILE*)file);
}

SQInteger sqstd_fwrite(const SQUserPointer buffer, SQInteger size, SQInteger count, SQFILE file) {
    if (size <= 0 || count <= 0) return 0;
    return (SQInteger)fwrite(buffer, (size_t)size, (size_t)count, (FILE*)file);
}

SQInteger sqstd_fseek(SQFILE file, SQInteger offset, SQInteger origin) {
    int whence;
    switch (origin) {
    case SQ_SEEK_CUR:
        whence = SEEK_CUR;
        break;
    case SQ_SEEK_END:
        whence = SEEK_END;
        break;
    case SQ_SEEK_SET:
        whence = SEEK_SET;
        break;
    default:
        return -1;
    }
    return (SQInteger)fseek((FILE*)file, (long)offset, whence);
}

SQInteger sqstd_ftell(SQFILE file) {
    return (SQInteger)ftell((FILE*)file);
}

SQInteger sqstd_fflush(SQFILE file) {
    return (SQInteger)fflush((FILE*)file);
}

SQInteger sqstd_fclose(SQFILE file) {
    return (SQInteger)fclose((FILE*)file);
}

SQInteger sqstd_feof(SQFILE file) {
    return (SQInteger)feof((FILE*)file);
}

} // extern "C"

namespace {

class SQFileStream : public SQStream {
public:
    SQFileStream(SQFILE file, bool owns) : handle_(file), owns_(owns) {}
    ~SQFileStream() override { Close(); }
    // Only a file the stream opened itself is closed; closing stdout leaves it usable. False
    // when any byte written to the stream did not reach the file (a full disk), whether a write
    // or flush said so before or only the close's own last flush fails.
    bool Close() {
        if (!handle_ || !owns_) return true;
        // A write the stream kept and the system later refused leaves its mark on the stream.
        const bool lost = lost_ || (wrote_ && ferror((FILE*)handle_));
        const bool written = sqstd_fclose(handle_) == 0;
        if (!written) error_ = errno;
        handle_ = nullptr;
        owns_ = false;
        return written && !lost;
    }
    SQInteger Read(void* buffer, SQInteger size) override {
        const bool failedBefore = ferror((FILE*)handle_) != 0;
        const SQInteger read = sqstd_fread(buffer, 1, size, handle_);
        // A read of a stream opened only to write fails before it touches what the stream
        // holds: no byte is lost by it, and close is not to say so.
        if (!failedBefore && ferror((FILE*)handle_) && errno == EBADF) clearerr((FILE*)handle_);
        return read;
    }
    SQInteger Write(void* buffer, SQInteger size) override {
        const bool failedBefore = ferror((FILE*)handle_) != 0;
        const SQInteger written = sqstd_fwrite(buffer, 1, size, handle_);
        // A write to a stream opened only to read is refused before anything is kept: the file
        // was never to take those bytes, and close is not to say it lost them.
        if (!failedBefore && ferror((FILE*)handle_) && errno == EBADF) {
            clearerr((FILE*)handle_);
            return written;
        }
        if (size > 0) wrote_ = true;
        if (written != size) {
            lost_ = true;
            error_ = errno;
        }
        return written;
    }
    SQInteger Flush() override {
        const SQInteger result = sqstd_fflush(handle_);
        if (result != 0) {
            lost_ = true;
            error_ = errno;
        }
        return result;
    }
    SQInteger Tell() override { return sqstd_ftell(handle_); }
    SQInteger Len() override {
        SQInteger prev = Tell();
        if (prev < 0 || sqstd_fseek(handle_, 0, SQ_SEEK_END) != 0) return -1;
        SQInteger size = Tell();
        sqstd_fseek(handle_, prev, SQ_SEEK_SET);
        return size;
    }
    SQInteger Seek(SQInteger offset, SQInteger origin) override {
        return sqstd_fseek(handle_, offset, origin);
    }
    bool IsValid() override { return handle_ != nullptr; }
    // At the end as soon as the cursor reaches it, before any read has failed there.
    bool EOS() override { return Tell() == Len(); }
    SQFILE GetHandle() { return handle_; }
    // Why the last write that did not reach the file failed, as the system said it; 0 for none.
    int Error() const { return error_; }

private:
    SQFILE handle_;
    bool owns_;
    bool wrote_ = false;
    bool lost_ = false;
    int error_ = 0;
};

SQInteger FileRelease(SQUserPointer p, SQInteger) {
    delete static_cast<SQFileStream*>(p);
    return 1;
}

// "cannot open file", with the file's name before it and the system's reason after it where the
// file is there to open but the system refused it (no descriptor left, no permission, a name too
// long); a missing file, a FIFO without a partner or something other than a file needs neither.
SQInteger ThrowOpenFailure(HSQUIRRELVM v, const SQChar* filename, int error) {
    if (error == 0 || error == ENOENT || error == ENXIO)
        return sq_throwerror(v, "cannot open file");
    const std::string text =
        std::string(filename) + ": cannot open file (" + std::strerror(error) + ")";
    return sq_throwerror(v, text.c_str());
}

// Any mode that can change the file: write, append, or update ('+').
bool ModeWrites(const SQChar* mode) {
    return std::strpbrk(mode, "wa+") != nullptr;
}

SQInteger FileConstructor(HSQUIRRELVM v) {
    SQFILE handle = nullptr;
    bool owns = true;
    if (sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_STRING) {
        const SQChar* filename = nullptr;
        const SQChar* mode = nullptr;
        sq_getstring(v, 2, &filename);
        sq_getstring(v, 3, &mode);
        std::string name;
        if (!sqstd::SystemFileName(v, filename, name) ||
            (ModeWrites(mode) && !sqstd_checkaccess(v, name.c_str(), SQSTD_ACCESS_WRITE)))
            return sq_throwerror(v, "cannot open file");
        // The files it writes the host opens itself, where it offers to: its rules then hold
        // for the very file opened.
        const SQSTDOPENFILE opener = ModeWrites(mode) ? sqstd_getfileopener(v) : nullptr;
        errno = 0;
        handle =
            opener ? OpenThrough(v, opener, name.c_str(), mode) : sqstd_fopen(name.c_str(), mode);
        if (!handle) return ThrowOpenFailure(v, filename, errno);
    } else if (sq_gettype(v, 2) == OT_USERPOINTER) {
        // a handle from the host is closed with the stream unless the third argument is null
        owns = sq_gettype(v, 3) != OT_NULL;
        sq_getuserpointer(v, 2, &handle);
    } else {
        return sq_throwerror(v, "wrong parameter");
    }
    SQFileStream* f = new (std::nothrow) SQFileStream(handle, owns);
    if (!f || SQ_FAILED(sq_setinstanceup(v, 1, f))) {
        if (f)
            delete f;
        else if (owns)
            sqstd_fclose(handle);
        return sq_throwerror(v, "cannot create file");
    }
    sq_setreleasehook(v, 1, FileRelease);
    return 0;
}

// A close that could not write what the stream still held says so, as a short write does: the
// file on disk is not what the script wrote.
SQInteger FileClose(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(v, 1, &p, (SQUserPointer)SQSTD_FILE_TYPE_TAG)) && p &&
        !static_cast<SQFileStream*>(p)->Close())
        return sq_throwerror(v, "io error");
    return 0;
}

constexpr SQChar kFileTypeName[] = "file";

const SQRegFunction kFileMethods[] = {
    {"constructor", FileConstructor, 3, "x"},
    {"_typeof", sqstd::TypeOfNative<kFileTypeName>, 1, "x"},
    {"close", FileClose, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

SQInteger IoLoadfile(HSQUIRRELVM v) {
    const SQChar* filename = nullptr;
    SQBool printerror = SQFalse;
    sq_getstring(v, 2, &filename);
    if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
    if (SQ_SUCCEEDED(sqstd_loadfile(v, filename, printerror))) return 1;
    return SQ_ERROR;
}

SQInteger IoDofile(HSQUIRRELVM v) {
    const SQChar* filename = nullptr;
    SQBool printerror = SQFalse;
    sq_getstring(v, 2, &filename);
    if (sq_gettop(v) >= 3) sq_getbool(v, 3, &printerror);
    sq_push(v, 1); // the script runs with the caller's `this`
    if (SQ_SUCCEEDED(sqstd_dofile(v, filename, SQTrue, printerror))) return 1;
    return SQ_ERROR;
}

SQInteger IoWriteclosuretofile(HSQUIRRELVM v) {
    const SQChar* filename = nullptr;
    sq_getstring(v, 2, &filename);
    if (SQ_SUCCEEDED(sqstd_writeclosuretofile(v, filename))) return 1;
    return SQ_ERROR;
}

const SQRegFunction kIoGlobals[] = {
    {"loadfile", IoLoadfile, -2, ".sb"},
    {"dofile", IoDofile, -2, ".sb"},
    {"writeclosuretofile", IoWriteclosuretofile, 3, ".sc"},
    {nullptr, nullptr, 0, nullptr},
};

struct ByteReader {
    const std::string* data;
    size_t pos;
};

SQInteger ReadBytes(SQUserPointer up, SQUserPointer dest, SQInteger size) {
    auto* r = static_cast<ByteReader*>(up);
    if (size <= 0) return 0;
    size_t left = r->data->size() - r->pos;
    size_t n = (size_t)size < left ? (size_t)size : left;
    memcpy(dest, r->data->data() + r->pos, n);
    r->pos += n;
    return (SQInteger)n; // a short count tells the reader the stream ended early
}

SQInteger WriteBytes(SQUserPointer up, SQUserPointer src, SQInteger size) {
    if (size < 0) return -1;
    static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)size);
    return size;
}

// The source text the compiler sees, as an 8-bit build of the reference library reads it: a
// UTF-8 byte order mark is skipped and the bytes pass unchanged; after a UTF-16 mark each 16-bit
// unit gives its low byte; the text ends at its first zero character. False with `error` set for
// a UTF-8 mark that is cut short or wrong.
bool DecodeSource(const std::string& raw, std::string& out, const SQChar*& error) {
    auto byte = [&](size_t i) { return (unsigned char)raw[i]; };
    size_t start = 0;
    size_t unit = 1; // bytes per character
    size_t low = 0;  // offset of the byte a character keeps
    if (raw.size() >= 2 && byte(0) == 0xEF && byte(1) == 0xBB) {
        if (raw.size() < 3) {
            error = "io error";
            return false;
        }
        if (byte(2) != 0xBF) {
            error = "Unrecognozed ecoding";
            return false;
        }
        start = 3;
    } else if (raw.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
        start = 2;
        unit = 2;
    } else if (raw.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        start = 2;
        unit = 2;
        low = 1;
    }
    out.clear();
    for (size_t i = start; i + unit <= raw.size(); i += unit) {
        char c = raw[i + low];
        if (c == 0) break;
        out += c;
    }
    return true;
}

// Scripts are small: a file past this is no script of a game.
constexpr size_t kMaxScriptFileBytes = 16u << 20;

// The whole of a regular file of at most kMaxScriptFileBytes; false for anything else.
bool ReadWholeFile(const SQChar* filename, std::string& out) {
    struct stat info {};
    const int fd = OpenRegularFile(filename, O_RDONLY, info);
    if (fd < 0) return false;
    bool ok = info.st_size <= (off_t)kMaxScriptFileBytes;
    char buf[65536];
    while (ok) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // the file may have grown since it was measured
        ok = out.size() + (size_t)n <= kMaxScriptFileBytes;
        if (ok) out.append(buf, (size_t)n);
    }
    close(fd);
    return ok;
}

} // namespace

extern "C" {

SQRESULT sqstd_createfile(HSQUIRRELVM v, SQFILE file, SQBool own) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, "std_file", -1);
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
        sq_remove(v, -2); // registry
        sq_pushroottable(v);
        sq_pushuserpointer(v, file);
        if (own)
            sq_pushinteger(v, 1);
        else
            sq_pushnull(v);
        if (SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse))) {
            sq_remove(v, -2); // class
            return SQ_OK;
        }
    }
    sq_settop(v, top);
    return SQ_ERROR;
}

SQRESULT sqstd_getfile(HSQUIRRELVM v, SQInteger idx, SQFILE* file) {
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, (SQUserPointer)SQSTD_FILE_TYPE_TAG)) && p) {
        *file = static_cast<SQFileStream*>(p)->GetHandle();
        return SQ_OK;
    }
    return sq_throwerror(v, "not a file");
}

SQRESULT sqstd_getfileerror(HSQUIRRELVM v, SQInteger idx, SQInteger* error) {
    SQUserPointer p = nullptr;
    if (SQ_SUCCEEDED(sq_getinstanceup(v, idx, &p, (SQUserPointer)SQSTD_FILE_TYPE_TAG)) && p) {
        *error = static_cast<SQFileStream*>(p)->Error();
        return SQ_OK;
    }
    return sq_throwerror(v, "not a file");
}

SQRESULT sqstd_loadfile(HSQUIRRELVM v, const SQChar* filename, SQBool printerror) {
    std::string name, raw;
    if (!sqstd::SystemFileName(v, filename, name) || !ReadWholeFile(name.c_str(), raw))
        return sq_throwerror(v, "cannot open the file");
    if (raw.size() >= 2 && (unsigned char)raw[0] == (SQ_BYTECODE_STREAM_TAG & 0xFF) &&
        (unsigned char)raw[1] == (SQ_BYTECODE_STREAM_TAG >> 8)) {
        ByteReader reader{&raw, 0}; // the reader checks the tag itself
        return sq_readclosure(v, ReadBytes, &reader);
    }
    std::string src;
    const SQChar* error = nullptr;
    if (!DecodeSource(raw, src, error)) return sq_throwerror(v, error);
    return sq_compilebuffer(v, src.data(), (SQInteger)src.size(), filename, printerror);
}

SQRESULT sqstd_dofile(HSQUIRRELVM v, const SQChar* filename, SQBool retval, SQBool printerror) {
    if (SQ_FAILED(sqstd_loadfile(v, filename, printerror))) return SQ_ERROR;
    sq_push(v, -2); // `this`, pushed by the caller before the call
    if (SQ_SUCCEEDED(sq_call(v, 1, retval, SQTrue))) {
        sq_remove(v, retval ? -2 : -1); // the closure
        return SQ_OK;
    }
    sq_pop(v, 1); // the closure
    return SQ_ERROR;
}

SQRESULT sqstd_writeclosuretofile(HSQUIRRELVM v, const SQChar* filename) {
    // serialised to memory first: a closure that cannot be written changes no file
    std::string bytes;
    if (SQ_FAILED(sq_writeclosure(v, WriteBytes, &bytes))) return SQ_ERROR;
    // The host's replacer keeps the earlier file whole until the new one is, under its rules.
    if (SQSTDREPLACEFILE replace = sqstd_getfilereplacer(v)) {
        const SQInteger done = filename
                                   ? replace(v, filename, bytes.data(), (SQInteger)bytes.size())
                                   : SQSTD_REPLACE_NOT_OPENED;
        if (done == SQSTD_REPLACE_DONE) return SQ_OK;
        return sq_throwerror(v, done == SQSTD_REPLACE_NOT_WRITTEN ? "io error"
                                                                  : "cannot open the file");
    }
    // Without one the file is written in place, as the reference library writes it.
    std::string name;
    if (!sqstd::SystemFileName(v, filename, name) ||
        !sqstd_checkaccess(v, name.c_str(), SQSTD_ACCESS_WRITE))
        return sq_throwerror(v, "cannot open the file");
    SQFILE f = sqstd_fopen(name.c_str(), "wb+");
    if (!f) return sq_throwerror(v, "cannot open the file");
    bool ok = bytes.empty() || sqstd_fwrite((SQUserPointer)bytes.data(), 1, (SQInteger)bytes.size(),
                                            f) == (SQInteger)bytes.size();
    if (sqstd_fclose(f) != 0) ok = false;
    if (!ok) return sq_throwerror(v, "io error");
    return SQ_OK;
}

SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sqstd::DeclareStream(v, "file", (SQUserPointer)SQSTD_FILE_TYPE_TAG, "std_file",
                                       kFileMethods, kIoGlobals)))
        return SQ_ERROR;
    const struct {
        const SQChar* name;
        FILE* f;
    } std_streams[] = {{"stdout", stdout}, {"stdin", stdin}, {"stderr", stderr}};
    for (const auto& s : std_streams) {
        sq_pushstring(v, s.name, -1);
        if (SQ_FAILED(sqstd_createfile(v, s.f, SQFalse))) {
            sq_settop(v, top);
            return SQ_ERROR;
        }
        sq_newslot(v, -3, SQFalse);
    }
    sq_settop(v, top);
    return SQ_OK;
}

} // extern "C"
