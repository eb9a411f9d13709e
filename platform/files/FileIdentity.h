#pragma once
// Which file a path reaches, to tell whether two paths reach one file however they are spelt.
#include <string>

namespace VL4 {

// Which file a disk path reaches: the device and inode of what it leads to, links followed; for
// a name not there yet, where the system would make it (through a link that leads nowhere, too):
// the folder's device and inode and the name, as the folder compares names. Where the folder's
// identities do not tell spellings apart (FolderNameCase), the file's location, every name in it
// as the folder compares it. Equal strings for one file; empty when that folder is not there,
// the name is longer than a folder takes, or the links go round.
std::string FileIdentity(std::string diskPath);

} // namespace VL4
