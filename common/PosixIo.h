// The project's one home for plain POSIX file I/O: an owning file descriptor and the read/write loops
// that every caller would otherwise write again (EINTR retries, short reads and writes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <sys/types.h>

namespace posixio {

// Owns one file descriptor and closes it when it goes; move-only.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Gives up ownership without closing.
    int release() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) noexcept;

private:
    int m_fd;
};

// open(2) with O_CLOEXEC added, retried on EINTR; an invalid descriptor with errno set on failure.
UniqueFd openFd(const std::filesystem::path& path, int flags, mode_t mode = 0644);

// Reads until `count` bytes arrived or the file ended; the number read, or -1 with errno set.
ssize_t readFull(int fd, void* buffer, size_t count);

// pread(2) until `count` bytes arrived from `offset` or the file ended; the number read, or -1.
ssize_t preadFull(int fd, void* buffer, size_t count, off_t offset);

// Writes all `count` bytes, retrying short writes and EINTR; false with errno set on failure.
bool writeAll(int fd, const void* data, size_t count);

// fsync(2) of a file or a folder by path (a folder's fsync makes renames inside it durable).
bool fsyncPath(const std::filesystem::path& path);

} // namespace posixio
