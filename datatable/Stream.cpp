#include "Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string fullPath(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

[[noreturn]] void writeError() {
    throw EWriteError("Stream write error");
}

} // namespace

TFileStream::TFileStream(const std::string& path, TFileMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case TFileMode::OpenRead:
        flags |= O_RDONLY;
        break;
    case TFileMode::OpenReadWrite:
        flags |= O_RDWR;
        break;
    case TFileMode::Create:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    fd_ = ::open(path.c_str(), flags, 0666);
    if (fd_ >= 0) {
        struct stat st {};
        // A folder opens for reading on Linux but is no file to load.
        if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            errno = EISDIR;
        }
    }
    if (fd_ < 0) {
        std::string text = std::strerror(errno);
        if (mode == TFileMode::Create)
            throw EFCreateError("Cannot create file \"" + fullPath(path) + "\". " + text);
        throw EFOpenError("Cannot open file \"" + fullPath(path) + "\". " + text);
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void TFileStream::Write(const void* buffer, size_t count) {
    const auto* in = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = ::write(fd_, in, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            writeError();
        in += n;
        count -= static_cast<size_t>(n);
    }
}

int64_t TFileStream::Position() const {
    return ::lseek(fd_, 0, SEEK_CUR);
}

void TFileStream::SetPosition(int64_t position) {
    ::lseek(fd_, position, SEEK_SET);
}

int64_t TFileStream::Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? st.st_size : 0;
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(fd_, size) != 0)
        writeError();
    if (Position() > size)
        SetPosition(size);
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    size_t n = pos_ < bytes_.size() ? std::min(count, bytes_.size() - pos_) : 0;
    if (n)
        std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
    if (pos_ + count > bytes_.size())
        bytes_.resize(pos_ + count);
    if (count)
        std::memcpy(bytes_.data() + pos_, buffer, count);
    pos_ += count;
}

void TMemoryStream::SetPosition(int64_t position) {
    pos_ = position < 0 ? 0 : static_cast<size_t>(position);
}

void TMemoryStream::SetSize(int64_t size) {
    bytes_.resize(size < 0 ? 0 : static_cast<size_t>(size));
    pos_ = std::min(pos_, bytes_.size());
}
