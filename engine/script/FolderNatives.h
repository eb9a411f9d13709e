// Natives for folders: making one (inside the game folder only), listing a tree, adding a
// resource folder to the packages. Bound by RegisterGlobalNatives.
#pragma once

#include "squirrel/include/squirrel.h"

#include <cstddef>

namespace Tarn {

// The most entries one EnumFile listing holds: far more than a game folder has, and a bound on
// the time and memory of a listing of the whole disk.
inline constexpr std::size_t kMaxEnumFileEntries = 65536;
// The most levels of folders one EnumFile listing goes down: deep enough for any game folder.
inline constexpr int kMaxEnumFileDepth = 64;

SQInteger CreateDirectoryNative(HSQUIRRELVM v);
// The tree under a folder. Links to folders are listed but not entered; past
// kMaxEnumFileEntries entries or kMaxEnumFileDepth levels the listing stops, keeps what it listed
// and says so in a failure line.
SQInteger EnumFileNative(HSQUIRRELVM v);
SQInteger RegisterResourceDirectoryNative(HSQUIRRELVM v);

} // namespace Tarn
