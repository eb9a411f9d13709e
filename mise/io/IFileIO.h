#pragma once
// The byte stream every document, script, chip file and texture path of the library goes
// through, and the two process-wide factories that make them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace Mise {

class IFileIO {
public:
    virtual ~IFileIO() = default;
    virtual bool Open(const char* path) = 0;
    // Reads up to n bytes; a short read still answers true, a request for 0 bytes false.
    virtual bool Read(void* buffer, std::uint32_t n) = 0;
    virtual bool Write(const void* buffer, std::uint32_t n) = 0;
    // Origin 0 start, 1 current, 2 end. Callers read a non-zero result as success.
    virtual int Seek(int offset, int origin) = 0;
    virtual void Close() = 0;
    // Hands out the native object behind the stream when asked for its exact type.
    virtual bool QueryInterface(const std::type_info& type, void** out) = 0;
    // Size of the open file, -1 when unknown.
    virtual std::int64_t GetSize() = 0;

    // A u32 length followed by that many bytes. Fails, leaving out as it was, when a read
    // fails or the length cannot be in the stream. A stored length of 0 fails: the streams
    // refuse a read of 0 bytes, and the record readers have always expected that.
    bool ReadString(std::string& out);

    // What ReadText does with a length of 0.
    enum class EmptyText {
        AskStream, // one read of 0 bytes, whose answer decides (the streams refuse it)
        Succeed,   // "" without touching the stream
    };
    // n bytes as text, read in pieces that grow as bytes arrive, so a damaged length costs no
    // more memory than the stream really delivers; the text ends at its first zero byte. Fails,
    // leaving out as it was, when a read fails.
    bool ReadText(std::uint32_t n, std::string& out, EmptyText empty);
};

using FileIOFactory = std::function<IFileIO*(const char*)>;

FileIOFactory& GetFileReaderFactory();
FileIOFactory& GetFileWriterFactory();
// Replaces both factories; an empty one falls back to the plain disk streams.
void SetFileIOFactory(FileIOFactory reader, FileIOFactory writer);
// A new Stream opened on path, owned by the caller; null when it does not open.
template <class Stream> IFileIO* OpenNewStream(const char* path) {
    auto stream = std::make_unique<Stream>();
    if (!stream->Open(path)) return nullptr;
    return stream.release();
}

// A new opened stream owned by the caller, or null. An installed factory's answer is final.
IFileIO* OpenFileReader(const char* path);
IFileIO* OpenFileWriter(const char* path);

} // namespace Mise
