#include "mise/io/CFileIO_Writer.h"

#include "mise/io/CFileIO_Reader.h"

#include <memory>

namespace Mise {

bool CFileIO_Writer::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(VL4::FileWriter) || !out) return false;
    *out = &m_writer;
    return true;
}

namespace {
template <class Stream> IFileIO* OpenStream(const char* path) {
    auto stream = std::make_unique<Stream>();
    if (!stream->Open(path)) return nullptr;
    return stream.release();
}
} // namespace

void InstallPackageFileIO() {
    SetFileIOFactory(&OpenStream<CFileIO_Reader>, &OpenStream<CFileIO_Writer>);
}

} // namespace Mise
