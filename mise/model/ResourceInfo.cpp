/*
 * Works out a descriptor's game-folder path afresh at each call, caching nothing.
 */
#include "mise/model/ResourceInfo.h"

#include "mise/model/GamePath.h"

namespace Mise {

std::string ResourceInfo::ResolvePath(const char* baseDir) const {
    return StoredPathInGameFolder(baseDir, stFilePath);
}

} // namespace Mise
