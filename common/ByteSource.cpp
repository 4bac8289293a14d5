#include "ByteSource.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MemoryByteSource::Read(uint64_t offset, void* out, size_t count) const {
    if (offset > m_bytes.size() || count > m_bytes.size() - offset)
        return false;
    if (count != 0)
        std::memcpy(out, m_bytes.data() + offset, count);
    return true;
}

FileByteSource::FileByteSource(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_size = static_cast<uint64_t>(st.st_size);
}

FileByteSource::~FileByteSource() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileByteSource::Read(uint64_t offset, void* out, size_t count) const {
    if (m_fd < 0 || offset > m_size || count > m_size - offset)
        return false;
    auto* dest = static_cast<char*>(out);
    while (count > 0) {
        ssize_t got = ::pread(m_fd, dest, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        dest += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}
