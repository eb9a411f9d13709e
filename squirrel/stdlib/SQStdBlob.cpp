// Blob library: the blob class, a byte buffer that is also a stream and can be indexed like an
// array of bytes, and the bit-cast and byte-swap helpers.
#include "sqstdblob.h"

#include "squirrel/stdlib/SQStdRegister.h"
#include "squirrel/stdlib/SQStdStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sqstd {

// Keeps a growable byte buffer with a length and a cursor, and exposes it to scripts as a class
// and to C callers through the sqstd_ functions. Script natives fetch the native object from the
// instance at stack slot 1 and check its type tag before touching bytes. Throughout, the cursor
// stays at or below the length and the length at or below the allocation. Growth can move the
// buffer, so a pointer from GetBuf holds only until the next growth or resize.
// sqstd_register_bloblib must run before sqstd_createblob, which finds the class in the registry
// under "std_blob".
SQBlob::SQBlob(SQInteger size) {
    // always hold a buffer, so an empty blob still hands out a valid pointer
    if (Reserve(size > 0 ? size : 1)) size_ = size > 0 ? size : 0;
}

SQBlob::~SQBlob() {
    free(buf_);
}

// Grows only; a smaller request succeeds without change. On failure the old buffer and its
// contents stay as they were, because realloc's result is checked before buf_ is replaced.
bool SQBlob::Reserve(SQInteger n) {
    if (n <= allocated_) return true;
    void* p = realloc(buf_, (size_t)n);
    if (!p) return false;
    buf_ = static_cast<unsigned char*>(p);
    // Only the new tail is cleared: going from 8 to 20 bytes zeroes bytes 8 to 19.
    memset(buf_ + allocated_, 0, (size_t)(n - allocated_));
    allocated_ = n;
    return true;
}

// The buffer takes the new size, but the length only ever shrinks: growing a blob reserves room
// for later writes, as the reference library does. The cursor never stays past the buffer.
bool SQBlob::Resize(SQInteger n) {
    if (n < 0) return false;
    // A zero-byte realloc may free the block and return null, so one byte is requested. allocated_
    // still records 0, which sends the next write through Reserve.
    void* p = realloc(buf_, (size_t)(n > 0 ? n : 1));
    if (!p) return false;
    buf_ = static_cast<unsigned char*>(p);
    // Must run before allocated_ changes, as the old value marks where the uncleared bytes begin.
    if (n > allocated_) memset(buf_ + allocated_, 0, (size_t)(n - allocated_));
    allocated_ = n;
    if (size_ > n) size_ = n;
    if (ptr_ > n) ptr_ = n;
    return true;
}

SQInteger SQBlob::Read(void* buffer, SQInteger size) {
    if (size <= 0 || ptr_ >= size_) return 0;
    // Reads may come up short: with length 10 and cursor 7, asking for 5 bytes gives 3.
    SQInteger n = size_ - ptr_ < size ? size_ - ptr_ : size;
    memcpy(buffer, buf_ + ptr_, (size_t)n);
    ptr_ += n;
    return n;
}

// Writes everything or nothing: a refused size or failed allocation returns 0 and leaves cursor
// and length alone.
SQInteger SQBlob::Write(void* buffer, SQInteger size) {
    if (size <= 0) return 0;
    // positions are 32-bit: refuse a write that would run past the largest one
    if (size > INT32_MAX - ptr_) return 0;
    SQInteger end = ptr_ + size;
    if (end > allocated_) {
        // Doubling keeps repeated small writes from reallocating each time, and the cap stops it
        // overflowing. With 16 bytes allocated and the cursor at 16, writing 4 reserves 32, while
        // writing 40 reserves 56.
        SQInteger grow = allocated_ > (INT32_MAX / 2) ? INT32_MAX : allocated_ * 2;
        if (!Reserve(grow > end ? grow : end)) return 0;
    }
    memcpy(buf_ + ptr_, buffer, (size_t)size);
    ptr_ = end;
    // Overwriting inside the contents keeps the length: length 10, cursor 2, 3 bytes written
    // leaves length 10 and cursor 5.
    if (ptr_ > size_) size_ = ptr_;
    return size;
}

SQInteger SQBlob::Seek(SQInteger offset, SQInteger origin) {
    int64_t base;
    switch (origin) {
    case SQ_SEEK_SET:
        base = 0;
        break;
    case SQ_SEEK_CUR:
        base = ptr_;
        break;
    case SQ_SEEK_END:
        base = size_;
        break;
    default:
        return -1;
    }
    // Summed in 64 bits so a large offset cannot wrap past the range check. The length itself is a
    // valid target, for appending; anything beyond is refused, so a write never leaves a gap.
    int64_t target = base + offset;
    if (target < 0 || target > size_) return -1;
    ptr_ = (SQInteger)target;
    return 0;
}

} // namespace sqstd

namespace {

using sqstd::SQBlob;

SQInteger BlobRelease(SQUserPointer p, SQInteger) {
    delete static_cast<SQBlob*>(p);
    return 1;
}

// A macro because its returns must leave the calling native. It declares up_ and self, so use it
// once per scope.
#define SETUP_BLOB(v)                                                                              \
    SQUserPointer up_ = nullptr;                                                                   \
    if (SQ_FAILED(sq_getinstanceup(v, 1, &up_, (SQUserPointer)SQSTD_BLOB_TYPE_TAG)))               \
        return sq_throwerror(v, "invalid type tag");                                               \
    SQBlob* self = static_cast<SQBlob*>(up_);                                                      \
    if (!self || !self->IsValid()) return sq_throwerror(v, "the blob is invalid");

// Takes ownership of b: each failure path deletes it, and after success the release hook does.
SQInteger AttachBlob(HSQUIRRELVM v, SQBlob* b) {
    if (!b->IsValid()) {
        delete b;
        return sq_throwerror(v, "cannot allocate the blob");
    }
    if (SQ_FAILED(sq_setinstanceup(v, 1, b))) {
        delete b;
        return sq_throwerror(v, "cannot create blob");
    }
    sq_setreleasehook(v, 1, BlobRelease);
    return 0;
}

SQInteger BlobConstructor(HSQUIRRELVM v) {
    SQInteger size = 0;
    // only a lone argument is the size; blob(n, more) makes an empty blob
    if (sq_gettop(v) == 2) sq_getinteger(v, 2, &size);
    // The SQBlob constructor would turn a negative size into an empty blob, so it is rejected
    // here.
    if (size < 0) return sq_throwerror(v, "cannot create blob with negative size");
    return AttachBlob(v, new (std::nothrow) SQBlob(size));
}

// Slot 1 is the new instance and slot 2 the original. The bytes are copied into a separate buffer;
// the source's cursor and spare capacity are not carried over.
SQInteger BlobCloned(HSQUIRRELVM v) {
    SQUserPointer other = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, 2, &other, (SQUserPointer)SQSTD_BLOB_TYPE_TAG)) || !other)
        return SQ_ERROR;
    SQBlob* src = static_cast<SQBlob*>(other);
    SQBlob* copy = new (std::nothrow) SQBlob(src->Len());
    if (!copy) return sq_throwerror(v, "cannot allocate the blob");
    if (src->Len() > 0 && copy->GetBuf()) memcpy(copy->GetBuf(), src->GetBuf(), (size_t)src->Len());
    return AttachBlob(v, copy);
}

SQInteger BlobResize(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger size = 0;
    sq_getinteger(v, 2, &size);
    if (!self->Resize(size)) return sq_throwerror(v, "resize failed");
    return 0;
}

uint16_t Swap16(uint16_t x) {
    return (uint16_t)((x >> 8) | (x << 8));
}

uint32_t Swap32(uint32_t x) {
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

SQInteger BlobSwap4(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    unsigned char* p = self->GetBuf();
    // A tail shorter than 4 bytes stays as it is: with length 10, bytes 8 and 9 are untouched.
    for (SQInteger i = 0; i + 4 <= self->Len(); i += 4) {
        uint32_t x;
        // memcpy avoids reading the byte buffer through a uint32_t pointer, which would break
        // aliasing rules.
        memcpy(&x, p + i, 4);
        x = Swap32(x);
        memcpy(p + i, &x, 4);
    }
    return 0;
}

SQInteger BlobSwap2(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    unsigned char* p = self->GetBuf();
    for (SQInteger i = 0; i + 2 <= self->Len(); i += 2) {
        uint16_t x;
        memcpy(&x, p + i, 2);
        x = Swap16(x);
        memcpy(p + i, &x, 2);
    }
    return 0;
}

SQInteger BlobSet(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = 0, val = 0;
    sq_getinteger(v, 2, &idx);
    sq_getinteger(v, 3, &val);
    if (idx < 0 || idx >= self->Len()) return sq_throwerror(v, "index out of range");
    // Keeps the low 8 bits, so 300 stores 44 and -1 stores 255. The value returned to the script
    // is the original argument, not the stored byte.
    self->GetBuf()[idx] = (unsigned char)val;
    sq_push(v, 3);
    return 1;
}

SQInteger BlobGet(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    SQInteger idx = 0;
    sq_getinteger(v, 2, &idx);
    if (idx < 0 || idx >= self->Len()) return sq_throwerror(v, "index out of range");
    sq_pushinteger(v, self->GetBuf()[idx]);
    return 1;
}

// Iteration step for foreach: null asks for the first index, and returning nothing ends the loop.
// Length 2 gives 0, then 1, then the end.
SQInteger BlobNexti(HSQUIRRELVM v) {
    SETUP_BLOB(v);
    if (sq_gettype(v, 2) == OT_NULL) {
        if (self->Len() > 0) {
            sq_pushinteger(v, 0);
            return 1;
        }
        return 0;
    }
    SQInteger idx = 0;
    if (SQ_FAILED(sq_getinteger(v, 2, &idx)))
        return sq_throwerror(v, "internal error (_nexti) wrong argument type");
    if (idx + 1 < self->Len()) {
        sq_pushinteger(v, idx + 1);
        return 1;
    }
    return 0;
}

// A named array, since a string literal cannot be a template argument for TypeOfNative.
constexpr SQChar kBlobTypeName[] = "blob";

SQInteger CastF2I(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    int32_t i;
    static_assert(sizeof(f) == sizeof(i), "SQFloat and SQInteger share a width");
    // Copies the bits without converting the value: 1.0 becomes 0x3F800000, or 1065353216.
    memcpy(&i, &f, sizeof(i));
    sq_pushinteger(v, (SQInteger)i);
    return 1;
}

SQInteger CastI2F(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    SQFloat f;
    memcpy(&f, &i, sizeof(f));
    sq_pushfloat(v, f);
    return 1;
}

// Swaps the bytes of the low 16 bits as a signed short: the old low byte lands in bits 8..15 with
// its sign spread over the high half, and the bits of the argument above 16 are dropped.
SQInteger Swap2(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    int32_t s = (int16_t)(uint16_t)i;
    sq_pushinteger(v, (SQInteger)(int32_t)(((uint32_t)s << 8) | ((uint32_t)(s >> 8) & 0xFFu)));
    return 1;
}

SQInteger Swap4(HSQUIRRELVM v) {
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    sq_pushinteger(v, (SQInteger)Swap32((uint32_t)i));
    return 1;
}

SQInteger SwapFloat(HSQUIRRELVM v) {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    uint32_t x;
    memcpy(&x, &f, 4);
    x = Swap32(x);
    memcpy(&f, &x, 4);
    sq_pushfloat(v, f);
    return 1;
}

// A positive count is exact and includes `this`; a negative one is a minimum. _nexti leaves its
// second argument unmasked because the first step passes null.
const SQRegFunction kBlobMethods[] = {
    {"constructor", BlobConstructor, -1, "xn"},
    {"resize", BlobResize, 2, "xn"},
    {"swap2", BlobSwap2, 1, "x"},
    {"swap4", BlobSwap4, 1, "x"},
    {"_set", BlobSet, 3, "xnn"},
    {"_get", BlobGet, 2, "xn"},
    {"_typeof", sqstd::TypeOfNative<kBlobTypeName>, 1, "x"},
    {"_nexti", BlobNexti, 2, "x"},
    {"_cloned", BlobCloned, 2, "xx"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kBlobGlobals[] = {
    {"casti2f", CastI2F, 2, ".n"},     {"castf2i", CastF2I, 2, ".n"},
    {"swap2", Swap2, 2, ".n"},         {"swap4", Swap4, 2, ".n"},
    {"swapfloat", SwapFloat, 2, ".n"}, {nullptr, nullptr, 0, nullptr},
};

} // namespace

extern "C" {

// The pointer is borrowed from the blob, which still owns and frees it. On failure *ptr is not
// written.
SQRESULT sqstd_getblob(HSQUIRRELVM v, SQInteger idx, SQUserPointer* ptr) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)SQSTD_BLOB_TYPE_TAG)) || !p)
        return SQ_ERROR;
    *ptr = static_cast<SQBlob*>(p)->GetBuf();
    return SQ_OK;
}

// Returns -1 for a value that is not a blob, which keeps it distinct from 0 for an empty one.
SQInteger sqstd_getblobsize(HSQUIRRELVM v, SQInteger idx) {
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getinstanceup(v, idx, &p, (SQUserPointer)SQSTD_BLOB_TYPE_TAG)) || !p)
        return -1;
    return static_cast<SQBlob*>(p)->Len();
}

// On success the new blob is left on the stack, which keeps the returned buffer alive; on failure
// the stack returns to its earlier height.
SQUserPointer sqstd_createblob(HSQUIRRELVM v, SQInteger size) {
    SQInteger top = sq_gettop(v);
    sq_pushregistrytable(v);
    sq_pushstring(v, "std_blob", -1);
    if (SQ_SUCCEEDED(sq_get(v, -2))) {
        sq_remove(v, -2);    // registry
        sq_pushroottable(v); // any `this` will do for a class call
        sq_pushinteger(v, size);
        // The 2 counts `this` and the size. sq_call pops those but leaves the class beneath the
        // result, hence the removal at -2.
        if (SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQFalse))) {
            sq_remove(v, -2); // class
            SQUserPointer blob = nullptr;
            if (SQ_SUCCEEDED(sqstd_getblob(v, -1, &blob))) return blob;
        }
    }
    sq_settop(v, top);
    return nullptr;
}

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
    return sqstd::DeclareStream(v, "blob", (SQUserPointer)SQSTD_BLOB_TYPE_TAG, "std_blob",
                                kBlobMethods, kBlobGlobals);
}

} // extern "C"
