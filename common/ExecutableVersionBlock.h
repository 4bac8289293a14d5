// Locating the version-information block inside an executable: the RT_VERSION resource of a Windows
// PE file, or the ".version_info" section of an ELF file (where our build embeds it).
#pragma once

#include "ByteSource.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace versioninfo {

// The ELF section our build writes the block into.
inline constexpr std::string_view kElfSectionName = ".version_info";

// The block's bytes when the file is a PE or ELF file holding a well-formed block root; nothing
// otherwise. Reads only the headers and the block (at most 64 KiB, the format's limit).
std::optional<std::vector<uint8_t>> FindVersionBlock(const ByteSource& file);

} // namespace versioninfo
