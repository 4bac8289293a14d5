#include "MappedFile.h"

#include "Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dataimport {

namespace {
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

MappedFile::MappedFile(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    auto fail = [&path]() {
        return EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    };
    if (file.fd < 0)
        throw fail();
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        throw fail();
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw fail();
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        // Not populated up front: that maps every page on this thread before any work starts (10 to
        // 60 ms for 400 MB of cached text), while the import's threads map them as they first read
        // them, many pages a fault (8 ms for the same text).
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, file.fd, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const char*>(p);
            size_ = static_cast<size_t>(st.st_size);
            mapped_ = true;
            ::madvise(p, size_, MADV_SEQUENTIAL);
            return;
        }
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw fail();
        }
        if (n == 0)
            break;
        copy_.append(buffer, static_cast<size_t>(n));
    }
    data_ = copy_.data();
    size_ = copy_.size();
}

MappedFile::~MappedFile() {
    if (mapped_)
        ::munmap(const_cast<char*>(data_), size_);
}

void MappedFile::Release(size_t from, size_t to) const {
    if (!mapped_)
        return;
    const size_t page = 4096;
    const size_t begin = (from + page - 1) & ~(page - 1), end = to & ~(page - 1);
    if (end > begin)
        ::madvise(const_cast<char*>(data_) + begin, end - begin, MADV_DONTNEED);
}

} // namespace dataimport
