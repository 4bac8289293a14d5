// The memory block that holds a table's records.
#pragma once

#include <cstddef>

namespace detail {

// Grows (or first allocates) a block from oldSize to newSize bytes, keeping its contents; raises
// std::bad_alloc when the memory is not there. Pages are taken from the system only when first
// written, so a generous size costs address space, not memory.
void* GrowBlock(void* block, size_t oldSize, size_t newSize);
void FreeBlock(void* block, size_t size);

} // namespace detail
