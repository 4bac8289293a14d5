#include "FreshPages.h"

#include <chrono>
#include <cstdint>
#include <sys/mman.h>

namespace fresh_pages {

namespace {

// Taking a huge page that the system has at hand costs about 0.2 ms (clearing 2 MiB); one the host
// of a virtual machine must hand back first measured 3 to 4 ms.
constexpr auto kSlowHugePage = std::chrono::microseconds(1000);

bool alwaysSlow = false;

} // namespace

bool AskHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // The advice covers the range's whole pages, so that a mapping of its own stays one piece (a
    // mapping split by differing advice cannot be grown or moved as one).
    constexpr std::uintptr_t page = 4096;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size + page - 1) & ~(page - 1);
    const std::uintptr_t firstHuge = (begin + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
    if (firstHuge + kHugePage > end)
        return false;
    auto* range = reinterpret_cast<void*>(begin);
    if (::madvise(range, end - begin, MADV_HUGEPAGE) != 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    Populate(reinterpret_cast<void*>(firstHuge), kHugePage);
    if (!alwaysSlow && std::chrono::steady_clock::now() - start < kSlowHugePage)
        return true;
    ::madvise(range, end - begin, MADV_NOHUGEPAGE);
    return false;
#else
    (void)data, (void)size;
    return false;
#endif
}

void Populate(void* data, std::size_t size) {
#ifdef __linux__
    constexpr int populateWrite = 23; // MADV_POPULATE_WRITE (Linux 5.14); older kernels say EINVAL
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(data) + size;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, populateWrite);
#else
    (void)data, (void)size;
#endif
}

void detail::TreatHugePagesAsSlow(bool slow) {
    alwaysSlow = slow;
}

} // namespace fresh_pages
