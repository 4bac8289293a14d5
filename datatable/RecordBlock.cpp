#include "RecordBlock.h"

#include "FreshPages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace detail {

namespace {

// Below this a block is ordinary heap memory; above it a mapping of its own, so that growing it is a
// remap of the pages rather than a copy of hundreds of megabytes (and no transient double footprint).
constexpr size_t kMapThreshold = size_t{4} << 20;

// A mapped block starts on a huge-page boundary and asks for huge pages (where they come fast, see
// FreshPages). The pages are then taken from the system by the batch prefault below, 2 MiB at a time:
// the first store into each fresh 4 KiB page is what dominated a large load (on a virtual machine it
// costs the host a fault of its own per page), and a huge page is one such cost for 512 pages.
// Without the prefault, a huge page taken by an ordinary fault measured slower than small pages, so
// the two go together. Where the system gives no huge pages the block is what it was: small pages,
// prefaulted in batches.
using fresh_pages::kHugePage;

bool mapped(size_t size) {
    return size >= kMapThreshold;
}

void* mapBlock(size_t size) {
    const size_t span = size + kHugePage;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // Trim the mapping to [aligned, aligned + size) rounded up to whole pages.
    auto* raw = static_cast<char*>(p);
    auto* aligned =
        reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) & ~(kHugePage - 1));
    const size_t page = 4096;
    char* end = aligned + ((size + page - 1) & ~(page - 1));
    if (aligned > raw)
        ::munmap(raw, static_cast<size_t>(aligned - raw));
    if (raw + span > end)
        ::munmap(end, static_cast<size_t>(raw + span - end));
    fresh_pages::AskHugePages(aligned, size);
    return aligned;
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
    // In place when the addresses after the block are free; else moved (its pages, not copied) onto a
    // fresh aligned mapping, so that its huge pages stay whole.
    if (::mremap(block, oldSize, newSize, 0) != MAP_FAILED)
        return block;
    void* target = mapBlock(newSize);
    void* p = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (p == MAP_FAILED) {
        ::munmap(target, newSize);
        throw std::bad_alloc();
    }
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

void PrefaultBlock(void* block, size_t blockSize, size_t from, size_t to) {
    if (!block || !mapped(blockSize) || to <= from)
        return;
    fresh_pages::Populate(static_cast<char*>(block) + from, to - from);
}

} // namespace detail
