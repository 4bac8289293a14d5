// What the user chose for an import, and what the import found in the file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace dataimport {

enum class AccelUnit { G, MilliG, MetresPerSecond2 };

// g per unit: mg are thousandths of g; m/s² divide by standard gravity (9.80665 m/s² exactly, by
// definition of the unit g).
double GramsPerUnit(AccelUnit unit);
const char* UnitName(AccelUnit unit);
// "g", "mg", "m/s2" (also "m/s²", "mps2"); false for anything else.
bool UnitFromName(const std::string& name, AccelUnit& unit);

enum class SourceKind { Text, Recording, Camera };

// Everything left unset is detected.
struct ImportOptions {
    // A text export's time column: a header name (case ignored) or a 1-based position.
    std::optional<std::string> TimeColumn;
    // Samples per second when the file has no time column (text), or in place of the file's own rate.
    std::optional<double> RateHz;
    // The X, Y and Z columns: header names or 1-based positions (for recordings, channel numbers).
    std::vector<std::string> Columns;
    std::optional<AccelUnit> Units;
    // Recordings: g at full scale (a sample of 1.0).
    std::optional<double> ScaleG;
    // Text: the separator (',', ';', '\t', or ' ' for runs of blanks), the decimal mark, the header row.
    std::optional<char> Separator;
    std::optional<bool> DecimalComma;
    std::optional<bool> HasHeader;
};

enum class TimeKind { Seconds, TimeOfDay, IsoDateTime, Rate };

// What an import found and used; shown by the tools and the import dialog.
struct Detection {
    SourceKind Kind = SourceKind::Text;
    std::vector<std::string> ColumnNames; // every column (channel) of the source, for display
    // Text only.
    char Separator = ',';
    bool DecimalComma = false;
    bool HasHeader = false;
    // The time: a column (index into ColumnNames) of seconds or timestamps, or a rate.
    TimeKind Time = TimeKind::Seconds;
    int TimeColumn = -1;
    double RateHz = 0;
    std::array<int, 3> AxisColumns{-1, -1, -1};
    AccelUnit Units = AccelUnit::G;
    double ScaleG = 1; // recordings
    size_t Records = 0;
    std::vector<std::string> Warnings;
};

// The detection as lines of "what: value" text, for a tool's output.
std::string DescribeDetection(const Detection& d);

} // namespace dataimport
