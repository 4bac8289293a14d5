/*
 * Picks the chart-only export kind from the output name's ending, ignoring letter case.
 */
#include "ExportOptions.h"

#include <algorithm>
#include <cctype>

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& tail) {
    return name.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), name.rbegin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

TExportOptions::TKind ChartOnlyKindForName(const std::string& name) {
    if (EndsWithNoCase(name, ".mov"))
        return TExportOptions::TKind::ChartOnlyMovie;
    if (EndsWithNoCase(name, ".webm"))
        return TExportOptions::TKind::ChartOnlyWebm;
    // Names with no extension, or any other one, fall through to a PNG sequence.
    return TExportOptions::TKind::ChartOnlyPngSequence;
}
