// Huge pages asked for over a mapping of its own, whether they come fast or slowly: the mapping stays
// one piece that can still be grown and moved with its bytes (a table's record block is grown so),
// and its memory reads as zeros and takes writes.
#include "FreshPages.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>

namespace {

// The lines of /proc/self/maps that overlap [begin, end).
int MappingsOver(const void* begin, std::size_t size) {
    const auto lo = reinterpret_cast<std::uintptr_t>(begin), hi = lo + size;
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> from >> dash >> to;
        count += from < hi && to > lo;
    }
    return count;
}

} // namespace

TEST(FreshPages, AMappingStaysOnePieceThatGrowsWithItsBytes) {
    for (bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "huge pages slow" : "huge pages as they come");
        fresh_pages::detail::TreatHugePagesAsSlow(slow);
        // Neither starting nor ending on a huge-page boundary.
        const std::size_t size = 3 * fresh_pages::kHugePage + 5 * 4096;
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        const bool huge = fresh_pages::AskHugePages(p, size);
        if (slow) {
            EXPECT_FALSE(huge);
        }
        EXPECT_EQ(MappingsOver(p, size), 1);
        auto* bytes = static_cast<unsigned char*>(p);
        fresh_pages::Populate(bytes + 100, size - 200);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[size - 1], 0);
        std::memset(bytes, 0x5A, size);

        const std::size_t grown = 2 * size;
        void* q = ::mremap(p, size, grown, MREMAP_MAYMOVE);
        ASSERT_NE(q, MAP_FAILED) << "the mapping could not be grown as one";
        auto* moved = static_cast<unsigned char*>(q);
        EXPECT_EQ(moved[0], 0x5A);
        EXPECT_EQ(moved[size - 1], 0x5A);
        EXPECT_EQ(moved[grown - 1], 0);
        ::munmap(q, grown);
    }
    fresh_pages::detail::TreatHugePagesAsSlow(false);
}
