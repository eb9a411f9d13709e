/*
 * Replaces both process-wide stream factories, so it affects only streams opened after the call.
 */
#include "mise/io/PackageFileIO.h"

#include "mise/io/CFileIO_Reader.h"
#include "mise/io/CFileIO_Writer.h"

namespace Mise {

void InstallPackageFileIO() {
    SetFileIOFactory(&OpenNewStream<CFileIO_Reader>, &OpenNewStream<CFileIO_Writer>);
}

} // namespace Mise
