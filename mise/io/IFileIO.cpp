/*
 * Reads length-prefixed text through the virtual Read of whichever stream is at hand, and chooses
 * which stream class a path is opened with. Both factories are process-wide state, looked up again
 * at each open.
 */
#include "mise/io/IFileIO.h"

#include "mise/io/FileIO_DefaultReader.h"
#include "mise/io/FileIO_DefaultWriter.h"

#include <algorithm>
#include <utility>

namespace Mise {

bool IFileIO::ReadString(std::string& out) {
    // Starts at zero because a short read still answers true and may fill only some of the bytes.
    std::uint32_t n = 0;
    if (!Read(&n, sizeof n)) return false;
    // A length larger than the whole stream is damage, and trusting it would make a huge
    // allocation; where the size is known it bounds the length.
    std::int64_t size = GetSize();
    if (size >= 0 && std::int64_t(n) > size) return false;
    return ReadText(n, out, EmptyText::AskStream);
}

bool IFileIO::ReadText(std::uint32_t n, std::string& out, EmptyText empty) {
    std::string text;
    if (n == 0 && empty == EmptyText::AskStream && !Read(text.data(), 0)) return false;
    constexpr std::uint32_t Chunk = 65536;
    for (std::uint32_t done = 0; done < n;) {
        // A length of 100000 is read as 65536 and then 34464 bytes.
        std::uint32_t step = std::min(Chunk, n - done);
        text.resize(std::size_t(done) + step);
        if (!Read(text.data() + done, step)) return false;
        done += step;
    }
    // Without a zero byte find gives npos, the largest size, so min keeps the whole text.
    text.resize(std::min(text.size(), text.find('\0')));
    out = std::move(text);
    return true;
}

FileIOFactory& GetFileReaderFactory() {
    // A local static is built at first use, so other static initializers may call this.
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

IFileIO* OpenFileReader(const char* path) {
    if (auto& factory = GetFileReaderFactory()) return factory(path);
    return OpenNewStream<FileIO_DefaultReader>(path);
}

IFileIO* OpenFileWriter(const char* path) {
    if (auto& factory = GetFileWriterFactory()) return factory(path);
    return OpenNewStream<FileIO_DefaultWriter>(path);
}

} // namespace Mise
