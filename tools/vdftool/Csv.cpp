/*
 * Reads and writes CSV one record at a time. ReadCsvRecord walks the input character by character
 * with getc, keeping a quoted flag and a cell-start flag, and AppendCsvCell quotes only the cells
 * that need it. A cell written by AppendCsvCell reads back unchanged through ReadCsvRecord.
 */
#include "Csv.h"

bool ReadCsvRecord(std::FILE* in, std::vector<std::string>& cells) {
    cells.clear();
    int c = std::getc(in);
    // False comes only when the input is already at its end; a last line with no line break still
    // returns its cells.
    if (c == EOF)
        return false;
    std::string cell;
    bool quoted = false;
    bool cellStart = true;
    for (;; c = std::getc(in)) {
        if (quoted) {
            if (c == EOF)
                break; // an unterminated quote ends with the input
            if (c == '"') {
                // Inside quotes, a doubled quote is one literal quote; any other quote closes the
                // quoting, and the character after it is handled as unquoted text, so "ab"c gives
                // abc.
                int next = std::getc(in);
                if (next == '"') {
                    cell += '"';
                    continue;
                }
                quoted = false;
                c = next;
            } else {
                cell += static_cast<char>(c);
                continue;
            }
        }
        if (c == EOF || c == '\n') {
            break;
        } else if (c == '\r') {
            // A lone CR also ends the record, and the character after it is pushed back for the
            // next record.
            int next = std::getc(in);
            if (next != '\n' && next != EOF)
                std::ungetc(next, in);
            break;
        } else if (c == ',') {
            cells.push_back(std::move(cell));
            cell.clear();
            cellStart = true;
            continue;
        } else if (c == '"' && cellStart) {
            quoted = true;
        } else {
            cell += static_cast<char>(c);
        }
        cellStart = false;
    }
    // The last cell is always pushed, so a blank line gives one empty cell.
    cells.push_back(std::move(cell));
    return true;
}

void AppendCsvCell(std::string& out, std::string_view cell) {
    // Cells with no comma, quote, CR or LF are written as they are.
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(cell);
        return;
    }
    out += '"';
    for (char ch : cell) {
        if (ch == '"')
            out += '"';
        out += ch;
    }
    out += '"';
}
