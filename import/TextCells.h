// Cells of a delimited text line: the splitting the detection and the preview use, and the number
// reading that the hot loop shares with them (fast_float: exact, and several times faster than strtod).
#pragma once

#include <cstdint>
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

// The plain decimals loggers write ("-0.012345"): at most 19 digits, no exponent. When the digits as
// an integer m fit in 53 bits and there are at most 22 after the mark, m and 10^k are exact doubles
// and m / 10^k is the correctly rounded value (Clinger's fast path, as fast_float takes it too), for a
// fraction of fast_float's general parse. nullptr when the text is not such a number.
inline const char* ReadPlainDecimal(const char* p, const char* end, char decimalMark, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const bool negative = p < end && *p == '-';
    if (negative)
        ++p;
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    const char* q = p;
    while (q < end && static_cast<unsigned>(*q - '0') < 10 && digits < 19) {
        m = m * 10 + static_cast<unsigned>(*q++ - '0');
        ++digits;
    }
    if (q < end && *q == decimalMark) {
        ++q;
        while (q < end && static_cast<unsigned>(*q - '0') < 10 && digits < 19) {
            m = m * 10 + static_cast<unsigned>(*q++ - '0');
            ++digits;
            ++fraction;
        }
    }
    if (digits == 0 || m > (uint64_t{1} << 53))
        return nullptr;
    // A digit beyond the 19th, an exponent or a second mark: the general parse decides.
    if (q < end && (static_cast<unsigned>(*q - '0') < 10 || *q == 'e' || *q == 'E' || *q == decimalMark))
        return nullptr;
    const double v = static_cast<double>(m) / kPowers[fraction];
    value = negative ? -v : v;
    return q;
}

// Reads a number at [p, end): an optional sign ('+' too, which from_chars alone refuses), then what
// fast_float reads with the given decimal mark. Returns the end of the number, or nullptr when there
// is none.
inline const char* ReadNumber(const char* p, const char* end, char decimalMark, double& value) {
    if (const char* q = ReadPlainDecimal(p, end, decimalMark, value))
        return q;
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
