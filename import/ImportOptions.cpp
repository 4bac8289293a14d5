/*
 * Converts the accelerometer units to g, maps them to and from their display names, and formats a
 * Detection as "what: value" lines for a tool's output.
 */
#include "ImportOptions.h"

#include <cstdio>

namespace dataimport {

namespace {
constexpr double kStandardGravity = 9.80665; // m/s² per g, exact by definition
}

// G breaks out to the final return of 1, which also covers any value outside the enum. Example:
// 500 mg times 1e-3 is 0.5 g, and 9.80665 m/s² times 1/9.80665 is 1 g.
double GramsPerUnit(AccelUnit unit) {
    switch (unit) {
    case AccelUnit::MilliG:
        return 1e-3;
    case AccelUnit::MetresPerSecond2:
        return 1 / kStandardGravity;
    case AccelUnit::G:
        break;
    }
    return 1;
}

const char* UnitName(AccelUnit unit) {
    switch (unit) {
    case AccelUnit::MilliG:
        return "mg";
    case AccelUnit::MetresPerSecond2:
        return "m/s2";
    case AccelUnit::G:
        break;
    }
    return "g";
}

// Exact, case-sensitive matches. Every name UnitName returns is accepted, so the two round-trip,
// and on false unit is left as it was.
bool UnitFromName(const std::string& name, AccelUnit& unit) {
    if (name == "g")
        unit = AccelUnit::G;
    else if (name == "mg")
        unit = AccelUnit::MilliG;
    else if (name == "m/s2" || name == "m/s\xC2\xB2" || name == "m/s^2" || name == "mps2")
        unit = AccelUnit::MetresPerSecond2;
    else
        return false;
    return true;
}

std::string DescribeDetection(const Detection& d) {
    std::string out;
    auto line = [&out](const char* what, const std::string& value) {
        out += what;
        out += ": ";
        out += value;
        out += '\n';
    };
    // Unset (-1) or out-of-range indexes print as "?", so an undetected axis column still yields a
    // line.
    auto column = [&d](int i) {
        return i >= 0 && static_cast<size_t>(i) < d.ColumnNames.size() ? d.ColumnNames[i] : std::string("?");
    };
    char number[64];
    switch (d.Kind) {
    case SourceKind::Text: {
        line("Source", "delimited text");
        // Tab and blank separators are shown by name, and any other as the character itself.
        const char* sep = d.Separator == '\t' ? "tab" : d.Separator == ' ' ? "blanks" : nullptr;
        line("Separator", sep ? sep : std::string(1, d.Separator));
        line("Decimal mark", d.DecimalComma ? "," : ".");
        line("Header row", d.HasHeader ? "yes" : "no");
        break;
    }
    case SourceKind::Recording:
        line("Source", "recording, " + std::to_string(d.ColumnNames.size()) + " channels");
        break;
    case SourceKind::Camera:
        line("Source", "camera accelerometer track");
        break;
    }
    switch (d.Time) {
    case TimeKind::Seconds:
        // Camera time comes from the track, so no column is named.
        line("Time", d.Kind == SourceKind::Camera ? "the track's sample times"
                                                  : "column " + column(d.TimeColumn) + " in seconds");
        break;
    case TimeKind::TimeOfDay:
        line("Time",
             "column " + column(d.TimeColumn) + " as hh:mm:ss timestamps, seconds from the first row");
        break;
    case TimeKind::IsoDateTime:
        line("Time",
             "column " + column(d.TimeColumn) + " as ISO 8601 timestamps, seconds from the first row");
        break;
    case TimeKind::Rate:
        // %.10g keeps up to ten significant digits without trailing zeros, so 1000 prints as
        // "1000" and 12.5 as "12.5".
        std::snprintf(number, sizeof number, "%.10g", d.RateHz);
        line("Time", std::string("sample rate ") + number + " Hz");
        break;
    }
    line("Columns",
         column(d.AxisColumns[0]) + ", " + column(d.AxisColumns[1]) + ", " + column(d.AxisColumns[2]));
    // Recordings report their full-scale g in place of a unit.
    if (d.Kind == SourceKind::Recording) {
        std::snprintf(number, sizeof number, "%.10g", d.ScaleG);
        line("Scale", std::string(number) + " g at full scale");
    } else {
        line("Units", UnitName(d.Units));
    }
    line("Records", std::to_string(d.Records));
    return out;
}

} // namespace dataimport
