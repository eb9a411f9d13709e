/*
 * Lends out the inner package reader, still owned by the stream, on an exact type match.
 */
#include "mise/io/CFileIO_Reader.h"

namespace Mise {

bool CFileIO_Reader::QueryInterface(const std::type_info& type, void** out) {
    if (type != typeid(VL4::PackageFileReader) || !out) return false;
    *out = &m_reader;
    return true;
}

} // namespace Mise
