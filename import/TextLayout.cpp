/*
 * Works out the layout of a delimited text export from up to 50 non-comment lines at its start.
 * The steps run in a fixed order, and each depends on the ones before it. The separator comes
 * first, then the decimal mark, which is needed to tell numbers from names. The header decision
 * and the column names follow, then the time, then the axes, which must avoid the time column,
 * then the unit from the axis headers. Each option in ImportOptions, when set, takes the place of
 * the matching step. A layout that cannot be read throws EImportError naming the file.
 */
#include "TextLayout.h"

#include "ImportError.h"
#include "TextCells.h"
#include "TimeStamp.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace dataimport {

namespace {

// Lines looked at for the detection; enough to see a layout, few enough to cost nothing.
constexpr size_t kSampleLines = 50;

// Text may still end in '\r'; SplitCells and TrimBlanks drop it.
struct SampleLine {
    std::string_view Text; // without its line end
    size_t Offset;         // where it starts
    size_t Number;         // from 1
};

bool isCommentOrBlank(std::string_view line) {
    const std::string_view t = TrimBlanks(line);
    return t.empty() || t[0] == '#';
}

// Only non-comment, non-blank lines are kept, but every line is counted, so Number matches the
// line in the file. A leading UTF-8 byte-order mark is skipped, and bomSkip reports its length.
std::vector<SampleLine> sampleLines(std::string_view text, size_t start, size_t& bomSkip) {
    std::vector<SampleLine> lines;
    bomSkip = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    size_t pos = std::max(start, bomSkip), number = 1;
    while (pos < text.size() && lines.size() < kSampleLines) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (!isCommentOrBlank(line))
            lines.push_back({line, pos, number});
        pos = end + 1;
        ++number;
    }
    return lines;
}

// The separator whose cell count is the same (and at least 2) on every sampled line; tab, semicolon
// and comma before blanks, and semicolon before comma (a semicolon file with decimal commas has as many
// commas on every data line, but not in its header).
char detectSeparator(const std::vector<SampleLine>& lines) {
    std::vector<std::string> cells;
    // Candidates are tried in priority order, and the first with the same count of at least 2 on
    // every line wins. For a semicolon file with decimal commas, ';' gives four cells on "t;x;y;z"
    // and on each data row, so it wins before ',' is tried.
    for (char sep : {'\t', ';', ',', ' '}) {
        size_t count = 0;
        bool same = true;
        for (const SampleLine& l : lines) {
            SplitCells(l.Text, sep, cells);
            if (count == 0)
                count = cells.size();
            same = same && cells.size() == count;
        }
        if (same && count >= 2)
            return sep;
    }
    // Ragged lines: the separator that splits the most lines at all.
    char best = ',';
    size_t bestLines = 0;
    for (char sep : {'\t', ';', ',', ' '}) {
        size_t split = 0;
        for (const SampleLine& l : lines) {
            SplitCells(l.Text, sep, cells);
            split += cells.size() >= 2;
        }
        // The strict comparison keeps the earlier candidate on a tie; when no separator splits any
        // line, the result is ','.
        if (split > bestLines)
            best = sep, bestLines = split;
    }
    return best;
}

// digits, a comma, digits (an exponent may follow): a decimal comma.
bool looksLikeDecimalComma(std::string_view cell) {
    size_t i = 0;
    if (i < cell.size() && (cell[i] == '-' || cell[i] == '+'))
        ++i;
    const size_t intStart = i;
    while (i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])))
        ++i;
    if (i == intStart || i >= cell.size() || cell[i] != ',')
        return false;
    const size_t fracStart = ++i;
    while (i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])))
        ++i;
    if (i == fracStart)
        return false;
    return i == cell.size() || cell[i] == 'e' || cell[i] == 'E';
}

// Empty cells and timestamps count as values too, so a header is assumed only when the first line
// has a cell that is none of these.
bool isValue(std::string_view cell, char decimalMark) {
    double v;
    return cell.empty() || CellNumber(cell, decimalMark, v) || TimeStampKind(cell) != TimeKind::Seconds;
}

// Lower case letters and digits only, with a unit in brackets or parentheses left off:
// "Acc X (m/s²)" -> "accx".
std::string normalName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '(' || c == '[')
            break;
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Any name starting with "time" matches, for example "Timestamp" and "time_s" (normalised to
// "times").
bool isTimeName(const std::string& name) {
    const std::string n = normalName(name);
    static const char* const names[] = {"t",  "s",    "sec",      "secs",    "second",      "seconds",
                                        "ts", "date", "datetime", "elapsed", "elapsedtime", "elapseds"};
    if (n.rfind("time", 0) == 0)
        return true;
    return std::find_if(std::begin(names), std::end(names), [&n](const char* x) { return n == x; }) !=
           std::end(names);
}

// A name for the axis: the letter with at most a word for acceleration before it and a unit or word
// after it ("x", "ax", "AccX", "acc_x", "AccXg", "accel_x_g", "X axis").
bool isAxisName(const std::string& name, char axis) {
    // Each prefix is tried in turn. The axis letter must follow the prefix directly, and the rest
    // must equal one of the suffixes. "accel_x_g" normalises to "accelxg": the prefix "accel",
    // then 'x', then "g". "ax" matches through the prefix "a" with nothing after.
    const std::string n = normalName(name);
    static const char* const before[] = {"", "a", "acc", "accel", "acceleration", "accelerometer"};
    static const char* const after[] = {"", "g", "mg", "ms2", "acc", "accel", "axis", "acceleration"};
    for (const char* b : before) {
        const std::string prefix(b);
        // The size test guarantees that n[prefix.size()] exists.
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0 || n[prefix.size()] != axis)
            continue;
        const std::string rest = n.substr(prefix.size() + 1);
        for (const char* a : after)
            if (rest == a)
                return true;
    }
    return false;
}

// The unit a header name declares ("(mg)", "[m/s²]", "_mg", "m/s^2"), if any.
bool unitOfName(const std::string& name, AccelUnit& unit) {
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The tests run in order and the first match wins. The metre-based spellings are searched in
    // the raw lower-cased name, because normalName drops the '/' and stops at a bracket.
    if (lower.find("m/s") != std::string::npos || lower.find("ms-2") != std::string::npos ||
        lower.find("ms^-2") != std::string::npos || lower.find("mps2") != std::string::npos) {
        unit = AccelUnit::MetresPerSecond2;
        return true;
    }
    const std::string n = normalName(name);
    // The bracketed forms are searched in the raw name, since normalName stops at '('. A trailing
    // "mg" is found in the normalised name, as in "accx_mg" -> "accxmg".
    if (lower.find("(mg)") != std::string::npos || lower.find("[mg]") != std::string::npos ||
        (n.size() > 3 && n.compare(n.size() - 2, 2, "mg") == 0)) {
        unit = AccelUnit::MilliG;
        return true;
    }
    if (lower.find("(g)") != std::string::npos || lower.find("[g]") != std::string::npos) {
        unit = AccelUnit::G;
        return true;
    }
    return false;
}

// A column chosen by the user: a header name (case ignored) or a position from 1.
int resolveColumn(const std::string& choice, const Detection& d, const std::string& fileName) {
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // A header name is tried before a position, so a column headed "2" wins over the second
    // column.
    if (d.HasHeader)
        for (size_t i = 0; i < d.ColumnNames.size(); ++i)
            if (lower(d.ColumnNames[i]) == lower(choice))
                return static_cast<int>(i);
    if (!choice.empty() &&
        std::all_of(choice.begin(), choice.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Only the first nine digits are converted, which stoul cannot overflow; "3" gives column
        // index 2.
        const unsigned long n = std::stoul(choice.substr(0, 9));
        if (n >= 1 && n <= d.ColumnNames.size())
            return static_cast<int>(n - 1);
    }
    throw EImportError(fileName + ": there is no column \"" + choice + "\" (the file has " +
                       std::to_string(d.ColumnNames.size()) + " columns)");
}

} // namespace

// With a header and an index in range, the column is named in quotes; otherwise it is given as a
// position from 1.
std::string ColumnLabel(const Detection& d, int column) {
    if (d.HasHeader && column >= 0 && static_cast<size_t>(column) < d.ColumnNames.size())
        return "column \"" + d.ColumnNames[column] + "\"";
    return "column " + std::to_string(column + 1);
}

TextLayout DetectTextLayout(std::string_view text, const ImportOptions& options,
                            const std::string& fileName) {
    TextLayout layout;
    Detection& d = layout.Found;
    d.Kind = SourceKind::Text;
    size_t bom = 0;
    const std::vector<SampleLine> lines = sampleLines(text, 0, bom);
    if (lines.empty())
        throw EImportError(fileName + ": the file holds no data");

    d.Separator = options.Separator ? *options.Separator : detectSeparator(lines);
    std::vector<std::string> cells;
    // Decimal commas are looked for only when the separator is not a comma. One cell on any
    // sampled line that looks like one is enough.
    if (options.DecimalComma) {
        d.DecimalComma = *options.DecimalComma;
    } else if (d.Separator != ',') {
        for (const SampleLine& l : lines) {
            SplitCells(l.Text, d.Separator, cells);
            for (const std::string& c : cells)
                d.DecimalComma = d.DecimalComma || looksLikeDecimalComma(c);
        }
    }
    const char mark = d.DecimalComma ? ',' : '.';

    std::vector<std::string> first;
    SplitCells(lines[0].Text, d.Separator, first);
    if (options.HasHeader)
        d.HasHeader = *options.HasHeader;
    else
        d.HasHeader = std::any_of(first.begin(), first.end(),
                                  [mark](const std::string& c) { return !isValue(c, mark); });
    // The widest sampled line sets the column count (a header may be shorter than its rows).
    size_t columns = first.size();
    for (const SampleLine& l : lines) {
        SplitCells(l.Text, d.Separator, cells);
        columns = std::max(columns, cells.size());
    }
    // A header cell that is missing or empty gives the generic name "Column n" from 1.
    for (size_t i = 0; i < columns; ++i)
        d.ColumnNames.push_back(d.HasHeader && i < first.size() && !first[i].empty()
                                    ? first[i]
                                    : "Column " + std::to_string(i + 1));

    // firstData indexes the sampled lines, not the file's lines.
    size_t firstData = d.HasHeader ? 1 : 0;
    if (firstData >= lines.size())
        throw EImportError(fileName + ": the file holds no data rows after its header");
    // With a header, the data starts one byte past the header's '\n'. Without one, it starts at
    // the first kept line, which lies after any leading comments and byte-order mark.
    layout.DataStart = d.HasHeader ? lines[0].Offset + lines[0].Text.size() + 1 : lines[0].Offset;
    layout.DataStartLine = d.HasHeader ? lines[0].Number + 1 : lines[0].Number;
    // This keeps DataStart within the text.
    if (layout.DataStart > text.size())
        layout.DataStart = text.size();
    std::vector<std::string> firstRow;
    SplitCells(lines[firstData].Text, d.Separator, firstRow);

    // The time.
    if (options.RateHz) {
        if (!(*options.RateHz > 0) || !std::isfinite(*options.RateHz))
            throw EImportError(fileName + ": the sample rate must be a positive number of hertz");
        d.Time = TimeKind::Rate;
        d.RateHz = *options.RateHz;
    } else {
        if (options.TimeColumn) {
            d.TimeColumn = resolveColumn(*options.TimeColumn, d, fileName);
        } else {
            // Without a chosen column, the steps run in order: a header name, then a timestamp in
            // the first data row's first cell, then column 0 when there are four or more columns.
            if (d.HasHeader)
                for (size_t i = 0; i < first.size() && d.TimeColumn < 0; ++i)
                    if (isTimeName(first[i]))
                        d.TimeColumn = static_cast<int>(i);
            if (d.TimeColumn < 0 && !firstRow.empty() && TimeStampKind(firstRow[0]) != TimeKind::Seconds)
                d.TimeColumn = 0;
            // Four columns or more with none named as time: the first is the time, as loggers write it.
            if (d.TimeColumn < 0 && columns >= 4)
                d.TimeColumn = 0;
            if (d.TimeColumn < 0)
                throw EImportError(fileName +
                                   ": no time column was found; give the sample rate or the time column");
        }
        // A time column beyond the short first row reads as an empty cell, which fails both tests
        // below.
        const std::string cell =
            static_cast<size_t>(d.TimeColumn) < firstRow.size() ? firstRow[d.TimeColumn] : std::string();
        double seconds;
        if (CellNumber(cell, mark, seconds)) {
            d.Time = TimeKind::Seconds;
        } else {
            // TimeStampKind returns Seconds when the cell is no timestamp at all, which here means
            // the cell is neither form.
            d.Time = TimeStampKind(cell);
            if (d.Time == TimeKind::Seconds)
                throw EImportError(fileName + " line " + std::to_string(lines[firstData].Number) + ", " +
                                   ColumnLabel(d, d.TimeColumn) + ": \"" + cell +
                                   "\" is neither seconds nor a timestamp");
            // The first timestamp is kept so that later rows can be measured from it as 0 s.
            ParseTimeStamp(TrimBlanks(cell), d.Time, layout.FirstTimeNs);
        }
    }

    // The axes.
    if (!options.Columns.empty()) {
        if (options.Columns.size() != 3)
            throw EImportError(fileName + ": three columns are needed for X, Y and Z");
        for (int a = 0; a < 3; ++a)
            d.AxisColumns[a] = resolveColumn(options.Columns[a], d, fileName);
    } else {
        bool named = d.HasHeader;
        // All three axes must be found by name. The loop stops at the first axis without a match,
        // and the positional fallback then overwrites any partial result.
        for (int a = 0; a < 3 && named; ++a) {
            for (size_t i = 0; i < first.size() && d.AxisColumns[a] < 0; ++i)
                if (static_cast<int>(i) != d.TimeColumn && isAxisName(first[i], static_cast<char>('x' + a)))
                    d.AxisColumns[a] = static_cast<int>(i);
            named = d.AxisColumns[a] >= 0;
        }
        if (!named) {
            int next = 0;
            // The time column is skipped in passing. With time in column 2 of four, the axes are
            // 0, 1 and 3. Without a time column, they are 0, 1 and 2.
            for (int a = 0; a < 3; ++a) {
                if (next == d.TimeColumn)
                    ++next;
                if (static_cast<size_t>(next) >= columns)
                    throw EImportError(fileName + ": " + std::to_string(columns) +
                                       " columns are too few for " +
                                       (d.TimeColumn >= 0 ? "a time and " : "") + "X, Y and Z");
                d.AxisColumns[a] = next++;
            }
        }
    }

    // The unit.
    if (options.Units) {
        d.Units = *options.Units;
    } else if (d.HasHeader) {
        // The first axis column, in X, Y, Z order, whose header declares a unit sets the unit;
        // when none does, Units stays as Detection sets it.
        for (int c : d.AxisColumns) {
            AccelUnit u;
            if (static_cast<size_t>(c) < first.size() && unitOfName(first[c], u)) {
                d.Units = u;
                break;
            }
        }
    }
    return layout;
}

} // namespace dataimport
