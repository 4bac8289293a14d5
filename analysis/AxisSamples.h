// The three acceleration axes of a vibration table read into plain arrays, in time order, for the
// analyses: time from the "Sec" field, X, Y and Z from "AccXg", "AccYg" and "AccZg" (the names the
// chart binds, matched without regard to case); the vector magnitude |a| on request.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TMemTable;

namespace analysis {

inline constexpr const char* TimeFieldName = "Sec";
inline constexpr std::array<const char*, 3> AxisFieldNames = {"AccXg", "AccYg", "AccZg"};

// X, Y, Z and the vector magnitude A = sqrt(X^2 + Y^2 + Z^2).
enum class Axis { X, Y, Z, Magnitude };
// "X", "Y", "Z", "|a|".
const char* AxisName(Axis axis);

struct AxisSamples {
    std::vector<double> Seconds;             // ascending
    std::array<std::vector<double>, 3> Axes; // X, Y, Z at those times
    std::vector<std::size_t> Rows;           // the visible row each sample came from
    std::size_t Size() const { return Seconds.size(); }
    // One axis's values; the magnitude is computed.
    std::vector<double> Values(Axis axis) const;
};

// The element-wise vector magnitude of three equally long signals.
std::vector<double> VectorMagnitude(std::span<const double> x, std::span<const double> y,
                                    std::span<const double> z);

// The records whose time lies in [from, to] (records without a time number are left out), sorted by
// time when the table's records are not (records of equal time keep their order). The table must be
// open and have the four fields (its field-not-found error otherwise).
AxisSamples ReadAxisSamples(TMemTable& table, double from = -std::numeric_limits<double>::infinity(),
                            double to = std::numeric_limits<double>::infinity());
// One field's values over the visible rows in row order, into `out` (its memory reused: a caller
// reading field after field through one vector pays for the memory once).
void ReadFieldValues(TMemTable& table, std::string_view fieldName, std::vector<double>& out);

} // namespace analysis
