#pragma once
// A file descriptor shared by every copy of the handle and closed with the last one.
#include <cstdint>
#include <memory>

namespace Mise {

class shared_handle {
public:
    static constexpr int Invalid = -1;
    shared_handle() = default;
    // Owns the descriptor, valid or not.
    explicit shared_handle(int fd);
    virtual ~shared_handle() = default;

    int get() const { return m_fd ? *m_fd : Invalid; }
    bool valid() const { return get() != Invalid; }

private:
    std::shared_ptr<int> m_fd;
};

class file_handle : public shared_handle {
public:
    enum class Mode { Read, Write };
    file_handle() = default;
    // Read: an existing file. Write: created, or truncated when it exists.
    file_handle(const char* path, Mode mode);

    // Byte counts; 0 unless the handle is a regular disk file, and 0 when the call fails.
    virtual std::uint32_t Read(void* buffer, std::uint32_t n);
    virtual std::uint32_t Write(const void* buffer, std::uint32_t n);
    // The distance is an unsigned forward distance from the origin (0 start, 1 current,
    // 2 end); the new position, or -1 on failure.
    virtual std::int64_t Seek(std::uint32_t distance, int origin);
    // A signed distance from the origin; a target before the start fails and leaves the
    // position where it was.
    std::int64_t SeekBy(std::int64_t distance, int origin);
    virtual std::int64_t Tell() { return Seek(0, 1); }
    virtual std::int64_t Size();

private:
    bool IsDiskFile() const;
};

} // namespace Mise
