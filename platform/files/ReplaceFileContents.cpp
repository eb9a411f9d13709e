#include "platform/files/ReplaceFileContents.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FileWriter.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace VL4 {

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || size > 0xFFFFFFFFu) return false;
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
    const std::string diskTemp = ToDiskPath(temp);
    FileWriter writer;
    if (!writer.Open(temp)) return false;
    bool ok = writer.Write(data, static_cast<std::uint32_t>(size));
    writer.Close();
    // The writer cannot report a failure of its final flush, so the size on disk is checked.
    struct stat info {};
    ok = ok && stat(diskTemp.c_str(), &info) == 0 &&
         static_cast<std::uint64_t>(info.st_size) == size;
    ok = ok && std::rename(diskTemp.c_str(), ToDiskPath(path).c_str()) == 0;
    if (!ok) std::remove(diskTemp.c_str());
    return ok;
}

} // namespace VL4
