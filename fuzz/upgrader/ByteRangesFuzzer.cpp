// Feeds arbitrary bytes to the reader of multipart/byteranges answers, as a server could send them,
// in two pieces split where the input says. Whatever it hands on must be exactly the ranges asked
// for: never more bytes than they hold, and all of them when it says the answer is complete.
#include "ByteRangesBody.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::vector<TByteRange> asked = {{0, 3}, {10, 12}, {40, 40}};
    const uint64_t wanted = 4 + 3 + 1;
    uint64_t sunk = 0;
    TByteRangesBody body("B", asked, 64, [&](const char*, size_t n) {
        sunk += n;
        return true;
    });
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    const size_t split = length ? data[0] % (length + 1) : 0;
    if (body.Feed(bytes, split))
        body.Feed(bytes + split, length - split);
    if (sunk > wanted || (body.Complete() && sunk != wanted))
        std::abort();
    return 0;
}
