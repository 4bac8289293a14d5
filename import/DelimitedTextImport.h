// Delimited text exports (CSV, TSV, blank-separated) into the chart's table.
#pragma once

#include "ImportOptions.h"
#include "MemTable.h"

#include <string>
#include <string_view>

namespace dataimport {

// Reads the text (fileName names it in errors) into the table, replacing its fields and records; the
// layout is detected where options leave it open. The text is split at line starts into one piece per
// core, each parsed straight into its records. Progress goes to the table's OnProgress (mtpcLoad),
// which may throw to cancel. On any failure the table is closed (the partial records are freed) and
// the error reaches the caller: EImportError naming the line and column of a bad cell.
Detection ImportDelimitedText(std::string_view text, const std::string& fileName,
                              const ImportOptions& options, TCustomMemTable& table);

} // namespace dataimport
