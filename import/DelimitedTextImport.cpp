#include "DelimitedTextImport.h"

#include "AccelTable.h"
#include "ImportError.h"
#include "RecordRunFill.h"
#include "TextCells.h"
#include "TextLayout.h"
#include "TimeStamp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace dataimport {

namespace {

constexpr double kNull = std::numeric_limits<double>::quiet_NaN();
// Lines between progress reports and between the batches of record pages asked for at once.
constexpr size_t kBatchLines = size_t{1} << 16;
// Below this the text is parsed in one piece: a thread costs more than it saves.
constexpr size_t kMinPieceBytes = size_t{1} << 20;

// A cell that is not what its column needs; the line number is counted only when it is reported.
struct CellFault {
    size_t LineStart = 0;
    int Column = 0;
    std::string Text;
    enum Kind { NotANumber, NotATime, NoTime } What = NotANumber;
};

// Where each column's value goes: -1 nowhere, 0 the time, 1..3 X, Y, Z.
struct LineReader {
    const TextLayout* Layout;
    std::vector<int> Role; // per column up to the last needed one
    char Separator;
    char Mark;
    TimeKind Time;
    double Factor; // g per unit

    // Reads the line at p (the text ends at limit) into values and sets next to the start of the line
    // after it; false for a blank or comment line. Throws CellFault. The line's end is found by reading
    // its cells, not searched for first: one pass over the bytes.
    bool Read(const char* p, const char* limit, size_t lineStart, double values[4], const char*& next) const {
        const bool blanks = Separator == ' ';
        const char* q = p;
        while (q < limit && IsBlank(*q))
            ++q;
        if (q == limit || isLineEnd(*q) || *q == '#') {
            next = lineAfter(q, limit);
            return false; // blank, blanks only, or a comment
        }
        if (!blanks)
            q = p; // a first cell may be empty: its blanks are skipped below
        values[0] = values[1] = values[2] = values[3] = kNull;
        const int last = static_cast<int>(Role.size()) - 1;
        for (int c = 0;; ++c) {
            const int role = Role[c];
            if (role >= 0) {
                while (q < limit && IsBlank(*q) && *q != Separator)
                    ++q;
                if (q < limit && *q == '"') {
                    const char* end = lineAfter(q, limit);
                    next = end;
                    if (end > p && end[-1] == '\n')
                        --end;
                    return readQuoted(p, end, lineStart, values);
                }
                if (q < limit && !isCellEnd(*q)) {
                    double v;
                    const char* after = role == 0 && Time != TimeKind::Seconds
                                            ? readTime(q, limit, v)
                                            : ReadNumber(q, limit, Mark, v);
                    // Blanks after a number, where blanks are not the separator themselves.
                    if (after && !blanks)
                        while (after < limit && IsBlank(*after) && *after != Separator)
                            ++after;
                    if (!after || (after < limit && !isCellEnd(*after)))
                        fault(q, limit, lineStart, c, role);
                    values[role] = role == 0 ? v : v * Factor;
                    q = after;
                } else if (role == 0) {
                    throw CellFault{lineStart, c, "", CellFault::NoTime};
                }
            } else {
                while (q < limit && !isCellEnd(*q))
                    ++q;
            }
            if (c == last)
                break;
            if (q >= limit || isLineEnd(*q)) {
                // Fewer cells than the columns read: the rest are empty, and the time may not be.
                for (int r = c + 1; r <= last; ++r)
                    if (Role[r] == 0)
                        throw CellFault{lineStart, r, "", CellFault::NoTime};
                break;
            }
            if (blanks) {
                while (q < limit && IsBlank(*q))
                    ++q;
                if (q < limit && isLineEnd(*q))
                    break; // blanks at the end of a short line
            } else {
                ++q;
            }
        }
        next = lineAfter(q, limit);
        return true;
    }

private:
    static bool isLineEnd(char c) { return c == '\n' || c == '\r'; }
    bool isCellEnd(char c) const { return (Separator == ' ' ? IsBlank(c) : c == Separator) || isLineEnd(c); }
    // The start of the line after the one q is in (limit at the end of the text).
    static const char* lineAfter(const char* q, const char* limit) {
        while (q < limit && *q != '\n')
            ++q;
        return q < limit ? q + 1 : limit;
    }

    const char* readTime(const char* q, const char* end, double& seconds) const {
        const char* e = q;
        while (e < end && !isCellEnd(*e))
            ++e;
        int64_t ns;
        if (!ParseTimeStamp(TrimBlanks(std::string_view(q, static_cast<size_t>(e - q))), Time, ns))
            return nullptr;
        seconds = static_cast<double>(ns - Layout->FirstTimeNs) * 1e-9;
        return e;
    }

    [[noreturn]] void fault(const char* q, const char* end, size_t lineStart, int column, int role) const {
        const char* e = q;
        while (e < end && !isCellEnd(*e))
            ++e;
        throw CellFault{lineStart, column,
                        std::string(TrimBlanks(std::string_view(q, static_cast<size_t>(e - q)))),
                        role == 0 && Time != TimeKind::Seconds ? CellFault::NotATime : CellFault::NotANumber};
    }

    // A line with a quoted cell among those read: the slow splitter reads it.
    bool readQuoted(const char* p, const char* end, size_t lineStart, double values[4]) const {
        std::vector<std::string> cells;
        SplitCells(std::string_view(p, static_cast<size_t>(end - p)), Separator, cells);
        for (size_t c = 0; c < Role.size(); ++c) {
            const int role = Role[c];
            if (role < 0)
                continue;
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            if (cell.empty()) {
                if (role == 0)
                    throw CellFault{lineStart, static_cast<int>(c), "", CellFault::NoTime};
                continue;
            }
            double v;
            const char* b = cell.data();
            const char* e = b + cell.size();
            const char* after =
                role == 0 && Time != TimeKind::Seconds ? readTime(b, e, v) : ReadNumber(b, e, Mark, v);
            if (after != e)
                throw CellFault{lineStart, static_cast<int>(c), cell,
                                role == 0 && Time != TimeKind::Seconds ? CellFault::NotATime
                                                                       : CellFault::NotANumber};
            values[role] = role == 0 ? v : v * Factor;
        }
        return true;
    }
};

// One piece of the text: whole lines, parsed into consecutive records from its first slot.
struct Piece {
    const char* Begin = nullptr;
    const char* End = nullptr;
    size_t FirstSlot = 0; // reserved index of its first record: the lines before it
    size_t Lines = 0;     // line ends in it: no more records than this (+1 for a last unended line)
    size_t Records = 0;
    std::exception_ptr Failure;
};

void parsePiece(Piece& piece, const LineReader& reader, const AccelSlots& slots, const TRecordRunFill& fill,
                const char* textStart, const std::atomic<bool>& stop,
                const std::function<void(double)>& progress) {
    const char* p = piece.Begin;
    size_t slot = piece.FirstSlot, batchEnd = slot;
    size_t lines = 0;
    double values[4];
    while (p < piece.End) {
        if (lines % kBatchLines == 0) {
            if (stop.load(std::memory_order_relaxed))
                return;
            if (progress)
                progress(static_cast<double>(p - piece.Begin) / static_cast<double>(piece.End - piece.Begin));
        }
        if (slot == batchEnd) {
            batchEnd = std::min(slot + kBatchLines, piece.FirstSlot + piece.Lines + 1);
            fill.Prefault(slot, batchEnd);
        }
        const char* next;
        if (reader.Read(p, piece.End, static_cast<size_t>(p - textStart), values, next))
            slots.Write(fill.Slot(slot++), values[0], values[1], values[2], values[3]);
        ++lines;
        p = next;
    }
    piece.Records = slot - piece.FirstSlot;
}

// Line ends in [p, end). With SSE2, sixteen bytes at a time: each compare gives 0xFF (-1) per line
// end, subtracted into byte counters that are summed (SAD against zero) before any can pass 255.
// Elsewhere eight bytes at a time: a byte of w ^ 0x0A.. is zero where w has '\n', and
// ((x & 0x7F..) + 0x7F..) | x has its high bit clear in exactly those bytes (no carry crosses bytes).
size_t countLines(const char* p, const char* end) {
    size_t lines = 0;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const size_t blocks = std::min<size_t>(static_cast<size_t>(end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (size_t b = 0; b < blocks; ++b, p += 16)
            counts = _mm_sub_epi8(
                counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), newline));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        lines += static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#else
    constexpr uint64_t kOnes = 0x0101010101010101, kLow7 = 0x7F7F7F7F7F7F7F7F;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        const uint64_t x = w ^ (kOnes * '\n');
        // One bit per line end, at the bottom of its byte; the multiplication sums the bytes into the top
        // one.
        const uint64_t ends = (~(((x & kLow7) + kLow7) | x) & ~kLow7) >> 7;
        lines += static_cast<size_t>((ends * kOnes) >> 56);
    }
#endif
    for (; p < end; ++p)
        lines += *p == '\n';
    return lines;
}

std::string faultMessage(std::string_view text, const std::string& fileName, const Detection& d,
                         const CellFault& f) {
    const size_t line = 1 + static_cast<size_t>(std::count(
                                text.begin(), text.begin() + static_cast<ptrdiff_t>(f.LineStart), '\n'));
    std::string m = fileName + " line " + std::to_string(line) + ", " + ColumnLabel(d, f.Column) + ": ";
    switch (f.What) {
    case CellFault::NotANumber:
        return m + "\"" + f.Text + "\" is not a number";
    case CellFault::NotATime:
        return m + "\"" + f.Text + "\" is not a timestamp like the first row's";
    case CellFault::NoTime:
        break;
    }
    return m + "the time is missing";
}

} // namespace

Detection ImportDelimitedText(std::string_view text, const std::string& fileName,
                              const ImportOptions& options, TCustomMemTable& table) {
    if (options.ScaleG)
        throw EImportError(fileName + ": a scale applies to recordings; give the text's unit instead");
    if (options.TimeColumn && options.RateHz)
        throw EImportError(fileName + ": give either the time column or the rate, not both");
    TextLayout layout = DetectTextLayout(text, options, fileName);
    Detection& d = layout.Found;

    LineReader reader{&layout, {}, d.Separator, d.DecimalComma ? ',' : '.', d.Time, GramsPerUnit(d.Units)};
    int last = std::max({d.TimeColumn, d.AxisColumns[0], d.AxisColumns[1], d.AxisColumns[2]});
    reader.Role.assign(static_cast<size_t>(last) + 1, -1);
    if (d.TimeColumn >= 0)
        reader.Role[d.TimeColumn] = 0;
    for (int a = 0; a < 3; ++a)
        if (reader.Role[d.AxisColumns[a]] < 0) // a column chosen twice goes to the first axis named
            reader.Role[d.AxisColumns[a]] = a + 1;

    std::array<std::string, 4> labels{d.TimeColumn >= 0 ? d.ColumnNames[d.TimeColumn] : std::string("Sec"),
                                      d.ColumnNames[d.AxisColumns[0]], d.ColumnNames[d.AxisColumns[1]],
                                      d.ColumnNames[d.AxisColumns[2]]};
    const AccelSlots slots = OpenAccelTable(table, labels);
    try {
        table.ReportProgress(0, mtpcLoad);
        // Pieces that start at line starts, one per core.
        const char* begin = text.data() + layout.DataStart;
        const char* end = text.data() + text.size();
        const size_t bytes = static_cast<size_t>(end - begin);
        size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        count = std::min(count, std::max<size_t>(1, bytes / kMinPieceBytes));
        std::vector<Piece> pieces;
        const char* at = begin;
        for (size_t i = 0; i < count && at < end; ++i) {
            const char* cut = i + 1 == count ? end : begin + bytes * (i + 1) / count;
            if (cut < at)
                cut = at;
            if (cut < end) {
                const void* nl = std::memchr(cut, '\n', static_cast<size_t>(end - cut));
                cut = nl ? static_cast<const char*>(nl) + 1 : end;
            }
            Piece piece;
            piece.Begin = at;
            piece.End = cut;
            pieces.push_back(piece);
            at = cut;
        }

        // Runs job(i) for every piece, the first on this thread (its reports reach the table's hook here)
        // and the others on helpers, and waits for all: the job lives until every thread is done with
        // it. A failure of the first piece (a cancel, a bad cell) stops the others at their next batch.
        std::atomic<bool> stop{false};
        auto runAll = [&pieces, &stop](const auto& job) {
            std::vector<std::thread> helpers;
            for (size_t i = 1; i < pieces.size(); ++i)
                helpers.emplace_back([&job, i] { job(i); });
            std::exception_ptr own;
            try {
                job(0);
            } catch (...) {
                own = std::current_exception();
                stop = true;
            }
            for (auto& h : helpers)
                h.join();
            return own;
        };
        // Each piece's line count, on every core, gives each its first record slot.
        const auto countJob = [&pieces](size_t i) {
            pieces[i].Lines = countLines(pieces[i].Begin, pieces[i].End);
        };
        runAll(countJob);
        size_t reserve = 0;
        for (Piece& piece : pieces) {
            piece.FirstSlot = reserve;
            reserve += piece.Lines;
        }
        TRecordRunFill fill(table);
        fill.Reserve(reserve + 1);

        auto report = [&table](double fraction) {
            table.ReportProgress(static_cast<int>(fraction * 99), mtpcLoad);
        };
        const auto parseJob = [&](size_t i) {
            try {
                parsePiece(pieces[i], reader, slots, fill, text.data(), stop,
                           i == 0 ? std::function<void(double)>(report) : std::function<void(double)>());
            } catch (const CellFault&) {
                pieces[i].Failure = std::current_exception();
                if (i > 0)
                    return;
                throw;
            } catch (...) {
                stop = true;
                if (i > 0) {
                    pieces[i].Failure = std::current_exception();
                    return;
                }
                throw;
            }
        };
        const std::exception_ptr own = runAll(parseJob);
        // The first failure in the file's order is the one reported.
        std::exception_ptr failure = own;
        for (size_t i = 1; i < pieces.size() && !failure; ++i)
            failure = pieces[i].Failure;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CellFault& f) {
                throw EImportError(faultMessage(text, fileName, d, f));
            }
        }

        // The pieces' records, one after the other.
        size_t records = pieces[0].Records;
        for (size_t i = 1; i < pieces.size(); ++i) {
            if (pieces[i].FirstSlot != records)
                fill.Move(pieces[i].FirstSlot, records, pieces[i].Records);
            records += pieces[i].Records;
        }
        if (records == 0)
            throw EImportError(fileName + ": the file holds no data rows");
        if (d.Time == TimeKind::Rate)
            for (size_t i = 0; i < records; ++i)
                slots.SetSec(fill.Slot(i), static_cast<double>(i) / d.RateHz);
        d.Records = records;
        FinishAccelTable(table, fill, records, slots, fileName, d.Warnings);
        table.ReportProgress(100, mtpcLoad);
    } catch (...) {
        table.Close();
        throw;
    }
    return d;
}

} // namespace dataimport
