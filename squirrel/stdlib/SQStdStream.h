// The stream base class shared by blob and file, and the blob implementation the stream methods
// create when they read a blob.
#pragma once

#include "sqstdio.h"

#include <cstring>

#define SQSTD_FILE_TYPE_TAG (SQSTD_STREAM_TYPE_TAG | 0x00000001)
#define SQSTD_BLOB_TYPE_TAG (SQSTD_STREAM_TYPE_TAG | 0x00000002)

namespace sqstd {

// Registers the class `name` (derived from the shared stream class) with `methods` in the table on
// top of the stack, keeps it in the registry under regName, and adds `globals` to the same table.
SQRESULT DeclareStream(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag,
                       const SQChar* regName, const SQRegFunction* methods,
                       const SQRegFunction* globals);

// A growable byte buffer with a cursor.
class SQBlob : public SQStream {
public:
    explicit SQBlob(SQInteger size);
    ~SQBlob() override;
    SQInteger Read(void* buffer, SQInteger size) override;
    SQInteger Write(void* buffer, SQInteger size) override;
    SQInteger Flush() override { return 0; }
    SQInteger Tell() override { return ptr_; }
    SQInteger Len() override { return size_; }
    SQInteger Seek(SQInteger offset, SQInteger origin) override;
    bool IsValid() override { return buf_ != nullptr; }
    bool EOS() override { return ptr_ >= size_; }
    bool Resize(SQInteger n);
    unsigned char* GetBuf() { return buf_; }

private:
    bool Reserve(SQInteger n);
    unsigned char* buf_ = nullptr;
    SQInteger size_ = 0;
    SQInteger allocated_ = 0;
    SQInteger ptr_ = 0;
};

} // namespace sqstd
