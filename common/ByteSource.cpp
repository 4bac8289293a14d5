/*
 * Bounds-checked random reads over a memory span and over a read-only regular file, whose size is
 * taken once when it is opened.
 */
#include "ByteSource.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

bool MemoryByteSource::Read(uint64_t offset, void* out, size_t count) const {
    // Written as count > size - offset, so that offset + count can never overflow.
    if (offset > m_bytes.size() || count > m_bytes.size() - offset)
        return false;
    if (count != 0)
        std::memcpy(out, m_bytes.data() + offset, count);
    return true;
}

FileByteSource::FileByteSource(const std::string& path) {
    posixio::UniqueFd fd = posixio::openFd(path, O_RDONLY);
    struct stat st {};
    // A failed open or fstat, or a file that is not regular, leaves the source unopened with size
    // 0.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    m_fd = std::move(fd);
    m_size = static_cast<uint64_t>(st.st_size);
}

bool FileByteSource::Read(uint64_t offset, void* out, size_t count) const {
    if (!m_fd || offset > m_size || count > m_size - offset)
        return false;
    // A short read counts as failure.
    return posixio::preadFull(m_fd.get(), out, count, static_cast<off_t>(offset)) ==
           static_cast<ssize_t>(count);
}
