/*
 * Reads and writes a file through one buffer that serves either direction: state_ records which
 * way it is in use, and each change of direction first writes out pending bytes or drops unread
 * ones and puts the descriptor back at the logical position_. Small transfers go through the
 * buffer, while ones at least the buffer's size go straight to the descriptor. ReadThrough and
 * WriteThrough empty the buffer and then bypass it. Opening and seeking throw, while a failed
 * transfer shows only as a short count.
 */
#include "BufferedFileStream.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

// Uses errno as it stands, so it must run right after the failing call or after errno is set, as
// the constructor does.
void RaiseLastOSError() {
    throw Exception(std::strerror(errno));
}

TBufferedFileStream::TBufferedFileStream(const std::string& path, uint16_t mode, size_t bufferSize,
                                         bool flushOnClose)
    : path_(path), buffer_(bufferSize ? bufferSize : 1), flushOnClose_(flushOnClose) {
    int flags = 0;
    if (mode == fmCreate) {
        flags = O_RDWR | O_CREAT | O_TRUNC;
        writable_ = true;
    } else {
        const unsigned access = mode & 3u, share = (mode >> 4) & 0xFu;
        // Example: fmOpenReadWrite | fmShareDenyWrite = 0x22 gives access 2 and share 2 and
        // passes, while 0x03 (access 3), 0x50 (share 5) or any bit in 0x0C or above 0xFF is
        // rejected.
        if (access > 2 || share > 4 || (mode & ~0xF3u) != 0) {
            errno = EINVAL;
            RaiseLastOSError();
        }
        flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
        writable_ = access != 0;
    }
    fd_ = posixio::openFd(path, flags, 0666);
    if (!fd_)
        RaiseLastOSError();
    struct stat st {};
    // Opening a directory read-only succeeds, so directories are rejected here with EISDIR.
    if (::fstat(fd_.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fd_.reset();
        errno = EISDIR;
        RaiseLastOSError();
    }
}

TBufferedFileStream::TBufferedFileStream(int fd, bool forWriting, size_t bufferSize, bool flushOnClose)
    : fd_(fd), buffer_(bufferSize ? bufferSize : 1), writable_(forWriting), flushOnClose_(flushOnClose) {}

TBufferedFileStream::~TBufferedFileStream() {
    if (!fd_)
        return;
    FlushBuffer();
    // wroteSomething_ skips the fsync when nothing was written, and the flush result is ignored so
    // the destructor does not throw.
    if (writable_ && flushOnClose_ && wroteSomething_)
        ::fsync(fd_.get());
}

namespace {

// A failed write counts as nothing written: the caller only needs to know the data did not all go.
size_t writeAll(int fd, const uint8_t* data, size_t count) {
    return posixio::writeAll(fd, data, count) ? count : 0;
}

// A read error reads as the end of the file: the caller sees a short read.
size_t readAll(int fd, uint8_t* data, size_t count) {
    const ssize_t n = posixio::readFull(fd, data, count);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

} // namespace

bool TBufferedFileStream::FlushBuffer() {
    if (state_ != State::Writing || bufLen_ == 0)
        return true;
    const size_t n = writeAll(fd_.get(), buffer_.data(), bufLen_);
    const bool ok = n == bufLen_;
    // The count is cleared even when the write fell short, so refused bytes are dropped, not
    // retried.
    bufLen_ = 0;
    return ok;
}

bool TBufferedFileStream::refill() {
    bufPos_ = 0;
    bufLen_ = readAll(fd_.get(), buffer_.data(), buffer_.size());
    return bufLen_ > 0;
}

size_t TBufferedFileStream::Read(void* out, size_t count) {
    if (beyondFileRange_)
        return 0;
    // Once pending bytes are written, the descriptor sits at position_, so reading can start
    // there.
    if (state_ == State::Writing) {
        FlushBuffer();
        bufLen_ = bufPos_ = 0;
    }
    state_ = State::Reading;
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < count) {
        if (bufPos_ == bufLen_) {
            // Large reads go straight to the caller's memory: the buffer only saves small reads.
            if (count - done >= buffer_.size()) {
                // Example: with an 8192-byte buffer holding 100 unread bytes, Read(10000) copies
                // those 100, then reads 9900 directly, and a short direct read ends the call.
                const size_t n = readAll(fd_.get(), dst + done, count - done);
                done += n;
                bufPos_ = bufLen_ = 0;
                break;
            }
            if (!refill())
                break;
        }
        const size_t n = std::min(count - done, bufLen_ - bufPos_);
        std::memcpy(dst + done, buffer_.data() + bufPos_, n);
        bufPos_ += n;
        done += n;
    }
    // position_ counts bytes handed out, so the descriptor may be ahead of it by bufLen_ - bufPos_
    // unread bytes.
    position_ += done;
    return done;
}

size_t TBufferedFileStream::Write(const void* in, size_t count) {
    if (beyondFileRange_)
        return 0;
    if (state_ == State::Reading) {
        // The file position is ahead of the logical one by the unread buffered bytes.
        ::lseek(fd_.get(), static_cast<off_t>(position_), SEEK_SET);
        bufLen_ = bufPos_ = 0;
    }
    state_ = State::Writing;
    const auto* src = static_cast<const uint8_t*>(in);
    size_t done = 0;
    while (done < count) {
        // Writes directly only when nothing is pending, so bytes reach the file in order.
        if (bufLen_ == 0 && count - done >= buffer_.size()) {
            const size_t want = count - done;
            const size_t n = writeAll(fd_.get(), src + done, want);
            done += n;
            if (n < want)
                break;
            continue;
        }
        const size_t n = std::min(count - done, buffer_.size() - bufLen_);
        std::memcpy(buffer_.data() + bufLen_, src + done, n);
        bufLen_ += n;
        done += n;
        if (bufLen_ == buffer_.size()) {
            const size_t pending = bufLen_;
            const size_t w = writeAll(fd_.get(), buffer_.data(), pending);
            bufLen_ = 0;
            if (w < pending) {
                done -= pending - w;
                break;
            }
        }
    }
    // Controls whether the destructor calls fsync.
    if (done)
        wroteSomething_ = true;
    position_ += done;
    return done;
}

namespace {

// One transfer loop for ReadThrough and WriteThrough: retries EINTR, stops at the end of the file or
// the first failure, and returns the bytes that moved.
template <class Byte, class Call>
size_t transferAll(Byte* data, size_t count, Call call) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = call(data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file for read, or no progress for write. Either way the loop
        // stops instead of spinning.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

size_t TBufferedFileStream::ReadThrough(void* out, size_t count) {
    if (beyondFileRange_ || count == 0)
        return 0;
    auto* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    // Unread buffered bytes come before what the descriptor holds. Example: bufLen_ 8192, bufPos_
    // 8000, count 1000 gives 192 from the buffer and 808 from read.
    if (state_ == State::Reading) {
        // Whatever the buffer holds from here on comes first.
        done = std::min(count, bufLen_ - bufPos_);
        std::memcpy(dst, buffer_.data() + bufPos_, done);
        bufPos_ += done;
        if (done == count) {
            position_ += done;
            return done;
        }
    } else {
        FlushBuffer();
        bufLen_ = bufPos_ = 0;
        state_ = State::Reading;
    }
    const int fd = fd_.get();
    done += transferAll(dst + done, count - done, [fd](uint8_t* at, size_t n) { return ::read(fd, at, n); });
    // The buffer is emptied, so the descriptor offset and position_ agree again.
    bufPos_ = bufLen_ = 0;
    position_ += done;
    return done;
}

size_t TBufferedFileStream::WriteThrough(const void* in, size_t count) {
    if (beyondFileRange_ || count == 0)
        return 0;
    if (state_ == State::Reading) {
        ::lseek(fd_.get(), static_cast<off_t>(position_), SEEK_SET);
        bufLen_ = bufPos_ = 0;
    } else if (!FlushBuffer()) {
        return 0;
    }
    state_ = State::Writing;
    const int fd = fd_.get();
    const size_t done = transferAll(static_cast<const uint8_t*>(in), count,
                                    [fd](const uint8_t* at, size_t n) { return ::write(fd, at, n); });
    if (done)
        wroteSomething_ = true;
    position_ += done;
    return done;
}

void TBufferedFileStream::SetPosition(uint64_t position) {
    if (position == position_)
        return;
    // blockStart is the file offset of the buffer's first byte. Example: position_ 10100, bufPos_
    // 100, bufLen_ 8192 spans 10000 to 18192, so seeking to 12000 sets bufPos_ to 2000, and
    // seeking to 18192 leaves the buffer used up so the next read refills it.
    const uint64_t blockStart = position_ - bufPos_;
    if (state_ == State::Reading && position >= blockStart && position <= blockStart + bufLen_) {
        // Still inside the buffered block: move within it.
        bufPos_ = static_cast<size_t>(position - blockStart);
        position_ = position;
        return;
    }
    FlushBuffer();
    bufLen_ = bufPos_ = 0;
    // Unknown state makes the next Read or Write start fresh at the offset that lseek sets below.
    state_ = State::Unknown;
    beyondFileRange_ = position > static_cast<uint64_t>(std::numeric_limits<off_t>::max());
    // No lseek is made, and Read and Write return 0 until a later SetPosition clears the flag.
    if (beyondFileRange_) {
        position_ = position;
        return;
    }
    if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0)
        RaiseLastOSError();
    position_ = position;
}

uint64_t TBufferedFileStream::Size() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        RaiseLastOSError();
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Pending output past the file's end is not yet in st_size, so the write position counts as
    // the size.
    if (state_ == State::Writing && position_ > size)
        size = position_;
    return size;
}
