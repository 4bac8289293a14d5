// RFC 4180 CSV: reading rows of cells and quoting a cell for output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Reads one record (quoted cells may span lines); false at the end of the input. CRLF and LF both end
// a record. A stray quote inside an unquoted cell is kept as text.
bool ReadCsvRecord(std::FILE* in, std::vector<std::string>& cells);
// Appends the cell, quoted when it holds a comma, a quote, CR or LF.
void AppendCsvCell(std::string& out, std::string_view cell);
