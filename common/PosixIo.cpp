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

namespace {

// Calls `readSome(buffer, count, done)` until `count` bytes arrived or it reports the end (0);
// the number read, or -1 with errno set.
template <class ReadSome>
ssize_t readUntilFullOrEnd(void* buffer, size_t count, ReadSome readSome) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = readSome(out + done, count - done, done);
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

} // namespace

ssize_t readFull(int fd, void* buffer, size_t count) {
    return readUntilFullOrEnd(buffer, count,
                              [fd](unsigned char* at, size_t left, size_t) { return ::read(fd, at, left); });
}

ssize_t preadFull(int fd, void* buffer, size_t count, off_t offset) {
    return readUntilFullOrEnd(buffer, count, [fd, offset](unsigned char* at, size_t left, size_t done) {
        return ::pread(fd, at, left, offset + static_cast<off_t>(done));
    });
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
