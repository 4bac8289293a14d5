// The sidecar reader over any text: it must answer (an alignment or none) without crashing, and what
// it reads back must be written again unchanged.
#include "AlignmentStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The keys of the committed seeds.
    const alignment::FileKey video{1000, 1700000000000000000}, dataFile{2000, 1700000000123456789};
    const auto found = alignment::ReadSidecarText(text, video, dataFile);
    if (found) {
        const std::string again = alignment::WriteSidecarText(text, video, dataFile, *found);
        if (alignment::ReadSidecarText(again, video, dataFile) != found)
            std::abort();
    }
    alignment::RemoveFromSidecarText(text, video, dataFile);
    return 0;
}
