// Feeds arbitrary bytes to the executable scanners and, directly, to the block parser.
#include "ByteSource.h"
#include "ExecutableVersionBlock.h"
#include "VersionInfoBlock.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const MemoryByteSource source(bytes);
    TFileVersionInfo info;
    // Strings are read from the scanned block only when the scan finds one, into the same info the
    // direct parse below also fills.
    if (auto block = versioninfo::FindVersionBlock(source))
        versioninfo::ReadVersionStrings(*block, info);
    // The raw input is parsed as a version block whether or not the scan found anything.
    versioninfo::ReadVersionStrings(bytes, info);
    (void)versioninfo::QueryValue(bytes, "\\");
    (void)versioninfo::QueryText(bytes, "StringFileInfo\\040904B0\\CompanyName");
    return 0;
}
