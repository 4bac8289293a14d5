// Cells of a delimited text line: the splitting the detection and the preview use, and the number
// reading that the hot loop shares with them (fast_float: exact, and several times faster than strtod).
#pragma once

#include <fast_float/fast_float.h>
#include <string>
#include <string_view>
#include <vector>

namespace dataimport {

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Reads a number at [p, end): an optional sign ('+' too, which from_chars alone refuses), then what
// fast_float reads with the given decimal mark. Returns the end of the number, or nullptr when there
// is none.
inline const char* ReadNumber(const char* p, const char* end, char decimalMark, double& value) {
    const char* start = p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-')
            return nullptr;
    }
    const auto r = fast_float::from_chars_advanced(
        p, end, value, fast_float::parse_options(fast_float::chars_format::general, decimalMark));
    if (r.ec != std::errc() || r.ptr == start)
        return nullptr;
    return r.ptr;
}

// The whole (trimmed) cell as a number.
inline bool CellNumber(std::string_view cell, char decimalMark, double& value) {
    cell = TrimBlanks(cell);
    if (cell.empty())
        return false;
    return ReadNumber(cell.data(), cell.data() + cell.size(), decimalMark, value) ==
           cell.data() + cell.size();
}

// Splits a line (no line end) into cells: at every separator, or at runs of blanks when separator is
// ' '. Cells are trimmed of blanks; a cell in double quotes loses them ("" inside stands for one quote)
// and may hold the separator.
void SplitCells(std::string_view line, char separator, std::vector<std::string>& cells);

} // namespace dataimport
