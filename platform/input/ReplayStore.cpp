/*
 * Reads plain files of known size and replaces files as a whole. Reader fixes the size at Open and
 * fails any read that comes up short. WriteReplacing fills a temporary file, flushes it and only
 * then renames it, so the order of those steps matters.
 */
#include "platform/input/ReplayStore.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VL4 {

ReplayStore::Reader::~Reader() {
    Close();
}

bool ReplayStore::Reader::Open(const char* path) {
    Close();
    if (!path) return false;
    file_ = std::fopen(path, "rb");
    if (!file_) return false;
    struct stat info {};
    // Opening a directory for reading can succeed, so the file type is checked too. The size must
    // fit the 32-bit size_.
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0xFFFFFFFF) {
        Close();
        return false;
    }
    size_ = static_cast<uint32_t>(info.st_size);
    return true;
}

bool ReplayStore::Reader::Read(void* destination, uint32_t count) {
    if (!file_) return false;
    return std::fread(destination, 1, count, file_) == count;
}

void ReplayStore::Reader::Close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    size_ = 0;
}

bool ReplayStore::WriteReplacing(const char* path, const std::vector<uint8_t>& bytes) {
    if (!path || !*path) return false;
    // The process id and this counter keep names apart between processes and threads, as in
    // "a.rep.tmp.41.0". A name already taken moves on to the next number.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = std::string(path) + ".tmp." + std::to_string(getpid()) + "." +
               std::to_string(serial.fetch_add(1));
        // Exclusive creation: never write through a file or link that is already there.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // write may take only part of the bytes, so the loop continues from done.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // fsync and close stand before ok so that they run even after a failed write.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

} // namespace VL4
