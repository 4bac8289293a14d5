#include "PosixIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace posixio {

void UniqueFd::reset(int fd) noexcept {
    if (m_fd >= 0 && m_fd != fd) {
        // close(2) must not be retried on EINTR on Linux: the descriptor is gone either way.
        ::close(m_fd);
    }
    m_fd = fd;
}

UniqueFd openFd(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

ssize_t readFull(int fd, void* buffer, size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t preadFull(int fd, void* buffer, size_t count, off_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const void* data, size_t count) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, in, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            // A regular file or pipe never accepts 0 bytes of a non-empty write; treat it as full.
            errno = ENOSPC;
            return false;
        }
        in += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool fsyncPath(const std::filesystem::path& path) {
    const UniqueFd fd = openFd(path, O_RDONLY);
    return fd.valid() && ::fsync(fd.get()) == 0;
}

} // namespace posixio
