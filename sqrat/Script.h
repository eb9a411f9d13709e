// A compiled script, compiled from text or a file and run with the root table as `this`.
#pragma once

#include "sqrat/Object.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Sqrat {

// Turns Squirrel source or bytecode into a closure, holds it through Object's reference and calls
// it. Each throwing method wraps an overload that returns false and fills errMsg instead. Both
// kinds of input end in TakeTop, which swaps the new closure in for the held one, so a failed
// compile leaves the earlier closure ready to run. A compile has to succeed before Run, which may
// then be repeated.
class Script : public Object {
public:
    explicit Script(HSQUIRRELVM vm = DefaultVM::Get()) { vm_ = vm; }

    // Throws Exception with the compiler's message.
    void CompileString(const std::string& source, const std::string& name = "") {
        std::string err;
        if (!CompileString(source, err, name)) throw Exception(err);
    }
    bool CompileString(const std::string& source, std::string& errMsg,
                       const std::string& name = "") {
        SQInteger top = sq_gettop(vm_);
        if (SQ_FAILED(sq_compilebuffer(vm_, source.data(), static_cast<SQInteger>(source.size()),
                                       name.c_str(), SQTrue))) {
            errMsg = LastErrorString(vm_);
            sq_settop(vm_, top);
            return false;
        }
        TakeTop(vm_);
        return true;
    }

    // Source text, or bytecode as written by sq_writeclosure.
    void CompileFile(const std::string& path) {
        std::string err;
        if (!CompileFile(path, err)) throw Exception(err);
    }
    bool CompileFile(const std::string& path, std::string& errMsg) {
        std::string data;
        if (!ReadFile(path, data)) {
            errMsg = "cannot read " + path;
            return false;
        }
        // The casts matter where char is signed: 0xFA would read as -6 and never equal 250. Data
        // shorter than two bytes goes to the compiler as text.
        if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFA &&
            static_cast<unsigned char>(data[1]) == 0xFA) {
            SQInteger top = sq_gettop(vm_);
            Reader r{&data, 0};
            if (SQ_FAILED(sq_readclosure(vm_, &Reader::Read, &r))) {
                errMsg = LastErrorString(vm_);
                sq_settop(vm_, top);
                return false;
            }
            TakeTop(vm_);
            return true;
        }
        return CompileString(data, errMsg, path);
    }

    // Throws Exception with the script's error text.
    void Run() {
        std::string err;
        if (!Run(err)) throw Exception(err);
    }
    bool Run(std::string& errMsg) {
        if (IsNull()) {
            errMsg = "nothing compiled";
            return false;
        }
        SQInteger top = sq_gettop(vm_);
        sq_pushobject(vm_, obj_);
        sq_pushroottable(vm_);
        bool ok = SQ_SUCCEEDED(sq_call(vm_, 1, SQFalse, SQTrue));
        if (!ok) errMsg = LastErrorString(vm_);
        // sq_call leaves the closure on the stack; this removes it after success and failure
        // alike.
        sq_settop(vm_, top);
        return ok;
    }

private:
    struct Reader {
        const std::string* data;
        size_t pos;
        static SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger size) {
            Reader* r = static_cast<Reader*>(up);
            if (size < 0) return -1;
            size_t n = static_cast<size_t>(size);
            // pos never passes the size, so the subtraction cannot wrap. With 10 bytes and pos 8,
            // a request for 3 gets -1 and pos stays at 8.
            if (n > r->data->size() - r->pos) return -1;
            std::memcpy(dst, r->data->data() + r->pos, n);
            r->pos += n;
            return size;
        }
    };

    static bool ReadFile(const std::string& path, std::string& out) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
        // must be asked before fclose.
        bool ok = !std::ferror(f);
        std::fclose(f);
        return ok;
    }
};

} // namespace Sqrat
