// What a delimited text export looks like, found from its first lines: separator, decimal mark,
// header row, the time (a column of seconds or timestamps, or a rate) and the X, Y and Z columns with
// their unit. The user's choices (ImportOptions) take the place of what they set.
#pragma once

#include "ImportOptions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dataimport {

struct TextLayout {
    Detection Found;          // separator, decimal mark, header, names, time, axes, units
    size_t DataStart = 0;     // byte offset of the line after the header (of the first line without one)
    size_t DataStartLine = 1; // its line number, from 1
    int64_t FirstTimeNs = 0;  // timestamps: the first data row's, which becomes 0 s
};

// fileName names the file in errors (EImportError).
TextLayout DetectTextLayout(std::string_view text, const ImportOptions& options, const std::string& fileName);

// How messages name a column: column "az" with a header, column 3 without.
std::string ColumnLabel(const Detection& d, int column);

} // namespace dataimport
