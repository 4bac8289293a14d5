/*
 * Opens the file, finds its version block and reads the ten texts into Info; a file that won't
 * open or has no block resets Info to all empty.
 */
#include "ByteSource.h"
#include "ExecutableVersionBlock.h"
#include "MiscRefs.h"
#include "VersionInfoBlock.h"

void ReadFileVersionInfo(const std::string& FileName, TFileVersionInfo& Info) {
    const FileByteSource file(FileName);
    std::optional<std::vector<uint8_t>> block;
    if (file.IsOpen())
        block = versioninfo::FindVersionBlock(file);
    if (!block) {
        Info = TFileVersionInfo{};
        return;
    }
    versioninfo::ReadVersionStrings(*block, Info);
}
