#include "mise/io/IFileIO.h"

#include "mise/io/FileIO_DefaultReader.h"
#include "mise/io/FileIO_DefaultWriter.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Mise {

bool IFileIO::ReadString(std::string& out) {
    std::uint32_t n = 0;
    if (!Read(&n, sizeof n)) return false;
    // A length larger than the whole stream is damage, and trusting it would make a huge
    // allocation; where the size is known it bounds the length.
    std::int64_t size = GetSize();
    if (size >= 0 && std::int64_t(n) > size) return false;
    // Grow as bytes arrive, so a length from damaged data costs no more memory than the
    // stream really holds.
    std::string text;
    constexpr std::uint32_t Chunk = 65536;
    std::uint32_t done = 0;
    // At least one read, even of 0 bytes: the streams refuse that, and a stored empty string
    // has always read as a failure that the record readers expect.
    do {
        std::uint32_t step = std::min(Chunk, n - done);
        text.resize(std::size_t(done) + step);
        if (!Read(text.data() + done, step)) return false;
        done += step;
    } while (done < n);
    // The stored text ends at its first zero byte.
    text.resize(std::min(text.size(), text.find('\0')));
    out = std::move(text);
    return true;
}

FileIOFactory& GetFileReaderFactory() {
    static FileIOFactory factory;
    return factory;
}

FileIOFactory& GetFileWriterFactory() {
    static FileIOFactory factory;
    return factory;
}

void SetFileIOFactory(FileIOFactory reader, FileIOFactory writer) {
    GetFileReaderFactory() = std::move(reader);
    GetFileWriterFactory() = std::move(writer);
}

namespace {
template <class Stream> IFileIO* OpenDefault(const char* path) {
    auto stream = std::make_unique<Stream>();
    if (!stream->Open(path)) return nullptr;
    return stream.release();
}
} // namespace

IFileIO* OpenFileReader(const char* path) {
    if (auto& factory = GetFileReaderFactory()) return factory(path);
    return OpenDefault<FileIO_DefaultReader>(path);
}

IFileIO* OpenFileWriter(const char* path) {
    if (auto& factory = GetFileWriterFactory()) return factory(path);
    return OpenDefault<FileIO_DefaultWriter>(path);
}

} // namespace Mise
