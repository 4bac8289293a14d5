/*
 * Provides two streams behind TStream: a POSIX file and a growable byte vector. The file stream
 * maps each open mode to open flags and rejects folders. Open failures carry the system error text
 * and a normalized absolute path. Failed reads end the data and failed writes raise EWriteError.
 * The memory stream grows when written past its end and clamps negative positions and sizes to
 * zero.
 */
#include "Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// When the absolute path cannot be formed, the message shows the path as given.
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
    int flags = 0;
    switch (mode) {
    case TFileMode::OpenRead:
        flags = O_RDONLY;
        break;
    case TFileMode::OpenReadWrite:
        flags = O_RDWR;
        break;
    case TFileMode::Create:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    fd_ = posixio::openFd(path, flags, 0666);
    if (fd_) {
        struct stat st {};
        // A folder opens for reading on Linux but is no file to load.
        if (::fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
            fd_.reset();
            // Setting errno lets the folder case share the error message built below.
            errno = EISDIR;
        }
    }
    if (!fd_) {
        // errno is read before fullPath runs, since the filesystem call could change it.
        std::string text = std::strerror(errno);
        if (mode == TFileMode::Create)
            throw EFCreateError("Cannot create file \"" + fullPath(path) + "\". " + text);
        throw EFOpenError("Cannot open file \"" + fullPath(path) + "\". " + text);
    }
}

TFileStream::~TFileStream() = default;

size_t TFileStream::Read(void* buffer, size_t count) {
    // A read error ends the data like the end of the file does; the reader then reports the stream
    // as cut short.
    const ssize_t n = posixio::readFull(fd_.get(), buffer, count);
    // A negative result from readFull becomes 0 bytes, the same as the end of the file.
    return n < 0 ? 0 : static_cast<size_t>(n);
}

void TFileStream::Write(const void* buffer, size_t count) {
    if (!posixio::writeAll(fd_.get(), buffer, count))
        writeError();
}

int64_t TFileStream::Position() const {
    // The lseek result is returned unchanged, so a failure shows as -1.
    return ::lseek(fd_.get(), 0, SEEK_CUR);
}

void TFileStream::SetPosition(int64_t position) {
    ::lseek(fd_.get(), position, SEEK_SET);
}

int64_t TFileStream::Size() const {
    struct stat st {};
    // A failed fstat reports size 0.
    return ::fstat(fd_.get(), &st) == 0 ? st.st_size : 0;
}

void TFileStream::SetSize(int64_t size) {
    if (::ftruncate(fd_.get(), size) != 0)
        writeError();
    // Truncating below the current position pulls the position back to the new end.
    if (Position() > size)
        SetPosition(size);
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    // A position at or past the end reads 0 bytes rather than failing.
    size_t n = pos_ < bytes_.size() ? std::min(count, bytes_.size() - pos_) : 0;
    if (n)
        std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
    // Writing past the end zero-fills the gap. Example: at position 10 in a 4-byte stream, writing
    // 2 bytes gives 12 bytes, with bytes 4 to 9 zero.
    if (pos_ + count > bytes_.size())
        bytes_.resize(pos_ + count);
    if (count)
        std::memcpy(bytes_.data() + pos_, buffer, count);
    pos_ += count;
}

void TMemoryStream::SetPosition(int64_t position) {
    // Negative positions clamp to 0; positions past the end are kept, and a later Write fills the
    // gap.
    pos_ = position < 0 ? 0 : static_cast<size_t>(position);
}

void TMemoryStream::SetSize(int64_t size) {
    bytes_.resize(size < 0 ? 0 : static_cast<size_t>(size));
    pos_ = std::min(pos_, bytes_.size());
}
