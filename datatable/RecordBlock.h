// The memory block that holds a table's records.
#pragma once

#include <cstddef>

namespace detail {

// Grows (or first allocates) a block from oldSize to newSize bytes, keeping its contents; raises
// std::bad_alloc when the memory is not there. Pages are taken from the system only when first
// written, so a generous size costs address space, not memory.
void* GrowBlock(void* block, size_t oldSize, size_t newSize);
void FreeBlock(void* block, size_t size);
// Asks the system for the pages of [block+from, block+to) in one call (cheaper than a fault per page
// when they are about to be written anyway); a no-op where that is not supported.
void PrefaultBlock(void* block, size_t blockSize, size_t from, size_t to);

} // namespace detail
