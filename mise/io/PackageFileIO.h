#pragma once
// The stream factories of a running game: documents read through the package layer and write
// plain files.

namespace Mise {

// Installs the factories that read through the packages and write plain files.
void InstallPackageFileIO();

} // namespace Mise
