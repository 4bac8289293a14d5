#include "RecordBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace detail {

namespace {

// Below this a block is ordinary heap memory; above it a mapping of its own, so that growing it is a
// remap of the pages rather than a copy of hundreds of megabytes (and no transient double footprint).
// Huge pages were tried and dropped: with the usual "defrag=madvise" setting the kernel compacts
// memory synchronously on each fault, which made large loads slower, not faster.
constexpr size_t kMapThreshold = size_t{4} << 20;

bool mapped(size_t size) {
    return size >= kMapThreshold;
}

void* mapBlock(size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* GrowBlock(void* block, size_t oldSize, size_t newSize) {
    if (!block || oldSize == 0) {
        if (mapped(newSize))
            return mapBlock(newSize);
        void* p = std::malloc(newSize);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    if (!mapped(oldSize)) {
        if (!mapped(newSize)) {
            void* p = std::realloc(block, newSize);
            if (!p)
                throw std::bad_alloc();
            return p;
        }
        void* p = mapBlock(newSize);
        std::memcpy(p, block, oldSize);
        std::free(block);
        return p;
    }
    void* p = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void FreeBlock(void* block, size_t size) {
    if (!block)
        return;
    if (mapped(size))
        ::munmap(block, size);
    else
        std::free(block);
}

} // namespace detail

namespace detail {

void PrefaultBlock(void* block, size_t blockSize, size_t from, size_t to) {
#ifdef __linux__
    constexpr int kPopulateWrite = 23; // MADV_POPULATE_WRITE (Linux 5.14); older kernels say EINVAL
    if (!block || !mapped(blockSize) || to <= from)
        return;
    const size_t page = 4096;
    from &= ~(page - 1);
    ::madvise(static_cast<char*>(block) + from, to - from, kPopulateWrite);
#else
    (void)block, (void)blockSize, (void)from, (void)to;
#endif
}

} // namespace detail
