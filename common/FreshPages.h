// Fresh memory for large results that are about to be written whole (a table's records, a filtered
// recording): its pages taken from the system in one call rather than by a fault at the first store
// into each, and huge pages asked for where they come fast.
//
// A huge page costs one fault for 512 small ones, and taking a result's pages was what dominated a
// large load or filter. But on a virtual machine whose host takes back the guest's free memory, a
// huge page is a block the host must hand back first: taking one measured some 20 times slower than
// on a machine of its own, and several times slower than small pages. The first huge page of a range
// is timed, and where it came that slowly the rest of the range takes small pages.
#pragma once

#include <cstddef>

namespace fresh_pages {

// The size of a huge page (the unit the ranges below are aligned to).
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks for huge pages over the pages of [data, data + size), and takes the first whole huge page
// inside it to see how fast they come; where slowly, the range asks for small pages again. True when
// the range keeps huge pages. A hint only: without huge pages the memory works as well.
bool AskHugePages(void* data, std::size_t size);

// Takes the pages of [data, data + size) from the system in one call (a page the range shares with
// its neighbours is taken too: taking a page changes no byte of it); a no-op where that is not
// supported. Safe from several threads.
void Populate(void* data, std::size_t size);

namespace detail {
// Tests take the slow road on any machine through this.
void TreatHugePagesAsSlow(bool slow);
} // namespace detail

} // namespace fresh_pages
