// Walks arbitrary bytes as one payload of a camera's metadata track. Every outcome must be blocks of
// whole samples or the walk's error.
#include "GpmfWalk.h"
#include "ImportError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        for (const auto& block : dataimport::WalkGpmfAccel(data, size))
            if (block.Xyz.size() % 3 != 0)
                std::abort();
    } catch (const EImportError&) {
    }
    return 0;
}
