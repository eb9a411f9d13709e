/*
 * Feeds a compiled closure from memory to the VM through a read callback, and calls the held
 * closure on a chosen table. Run does nothing until a closure is held, and a failed LoadBytecode
 * leaves none.
 */
#include "mise/binder/LocalScript.h"

#include <algorithm>
#include <cstring>

namespace Mise::SqratEx {
namespace {

struct ByteSource {
    const unsigned char* data;
    std::size_t left;

    // Hands out the bytes in order: fewer than asked at the end, never more than remain.
    static SQInteger Read(SQUserPointer state, SQUserPointer out, SQInteger size) {
        auto* source = static_cast<ByteSource*>(state);
        if (size <= 0) return size < 0 ? -1 : 0;
        const std::size_t n = std::min(source->left, std::size_t(size));
        // With 3 bytes left, a request for 8 gets 3 and the next request gets -1.
        if (n == 0) return -1;
        std::memcpy(out, source->data, n);
        source->data += n;
        source->left -= n;
        return SQInteger(n);
    }
};

} // namespace

bool IsBytecode(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The length test comes first, so a null or one-byte buffer with its true length is never
    // read.
    return n >= 2 && bytes[0] == 0xFA && bytes[1] == 0xFA;
}

int LocalScript::LoadBytecode(const void* buffer, std::size_t n) {
    // The old closure goes before the new bytes are tried, so a failed load cannot leave it to be
    // run.
    Release();
    if (!vm_ || !buffer) return -1;
    const SQInteger top = sq_gettop(vm_);
    ByteSource source{static_cast<const unsigned char*>(buffer), n};
    if (SQ_FAILED(sq_readclosure(vm_, &ByteSource::Read, &source))) {
        sq_settop(vm_, top);
        return -1;
    }
    TakeTop(vm_);
    return 0;
}

void LocalScript::Run(const Sqrat::Object& table) {
    if (IsNull()) return;
    const SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, obj_);
    if (table.IsNull())
        sq_pushroottable(vm_);
    else
        sq_pushobject(vm_, table.GetObject());
    if (SQ_FAILED(sq_call(vm_, 1, SQFalse, SQTrue))) {
        std::string error = Sqrat::LastErrorString(vm_);
        // The throw skips the restore at the end, so the stack is put back here.
        sq_settop(vm_, top);
        throw Sqrat::Exception(error);
    }
    sq_settop(vm_, top);
}

} // namespace Mise::SqratEx
