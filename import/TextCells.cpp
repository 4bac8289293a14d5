/*
 * Splits one text line into trimmed cells, either at a single separator or, when the separator is
 * a space, at runs of blanks, unquoting double-quoted cells.
 */
#include "TextCells.h"

namespace dataimport {

void SplitCells(std::string_view line, char separator, std::vector<std::string>& cells) {
    cells.clear();
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const bool blanks = separator == ' ';
    size_t i = 0;
    if (blanks) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i == line.size())
            return;
    }
    for (;;) {
        // A tab separator is also a blank, so it is not skipped here; skipping it would merge
        // empty tab cells.
        while (i < line.size() && IsBlank(line[i]) && line[i] != separator)
            ++i;
        std::string cell;
        if (i < line.size() && line[i] == '"') {
            ++i;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote inside quotes stands for one quote: "a""b" gives a"b.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        cell += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += line[i++];
            }
            // Anything between the closing quote and the separator is kept, as a sloppy writer meant it.
            while (i < line.size() && !(blanks ? IsBlank(line[i]) : line[i] == separator))
                cell += line[i++];
        } else {
            while (i < line.size() && !(blanks ? IsBlank(line[i]) : line[i] == separator))
                cell += line[i++];
        }
        cells.push_back(std::string(TrimBlanks(cell)));
        if (i >= line.size())
            return;
        // In blank mode, a run of blanks is one separator and trailing blanks end the line without
        // an extra cell.
        if (blanks) {
            while (i < line.size() && IsBlank(line[i]))
                ++i;
            if (i == line.size())
                return;
        } else {
            ++i; // the separator
            if (i == line.size()) {
                // A line ending in the separator has a final empty cell: "a,b," gives three cells.
                cells.emplace_back();
                return;
            }
        }
    }
}

} // namespace dataimport
