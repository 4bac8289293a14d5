// vdftool: a thin command line over the datatable library.
//   vdftool info FILE          stream version, fields, visible record count
//   vdftool dump FILE          CSV of the visible records on stdout
//   vdftool from-csv IN OUT    every column a Float field, written as version 251
//   vdftool psd | filter | peaks   the analyses (AnalysisCommands.cpp)
//   vdftool import [...] IN OUT  a logger export, recording or camera track as the chart reads it
#include "AnalysisCommands.h"
#include "BinaryStreamFormat.h"
#include "Csv.h"
#include "ImportCommand.h"
#include "MemTable.h"
#include "StandardOptions.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// main appends AnalysisUsage to this text for help and error output.
const char* const kUsage =
    "usage: vdftool info FILE\n"
    "       vdftool dump FILE\n"
    "       vdftool from-csv IN.csv OUT.vdf\n"
    "       vdftool import [--time COLUMN | --rate HZ] [--columns X,Y,Z] [--units g|mg|m/s2]\n"
    "                      [--scale G] IN OUT.vdf\n"
    "\n"
    "info      the stream version, each field (name, type, size, kind) and the visible record count\n"
    "dump      the visible records as CSV (RFC 4180) on standard output: a header row of field names,\n"
    "          then one row per record; a null value is an empty cell\n"
    "from-csv  a header row of field names, every column a Float field (an empty cell is null),\n"
    "          written as a version 251 stream\n"
    "import    IN as the chart reads it (fields Sec, AccXg, AccYg, AccZg): IN is a delimited text\n"
    "          export (separator, decimal mark, header, time column and unit detected), a WAV/W64/FLAC\n"
    "          recording or a video with a camera accelerometer track; prints what it detected\n"
    "          --time COLUMN    the time column (a header name or a position from 1)\n"
    "          --rate HZ        no time column: samples per second\n"
    "          --columns X,Y,Z  the acceleration columns (names or positions; channels of a recording)\n"
    "          --units g|mg|m/s2  the values' unit\n"
    "          --scale G        a recording's full scale in g\n";

// The table's DefaultFormat points at format, so both are kept in one heap object that stays in
// place for as long as the table is used.
struct Loaded {
    TMemTable table;
    TBinaryStreamFormat format;
};

std::unique_ptr<Loaded> load(const std::string& path) {
    auto l = std::make_unique<Loaded>();
    l->table.Name = "MemTab";
    l->table.DefaultFormat = &l->format;
    l->table.LoadFile(path);
    return l;
}

int info(const std::string& path) {
    auto l = load(path);
    TMemTable& t = l->table;
    // The stream version is read after LoadFile, so it reports the file just read.
    std::printf("Stream version: %d\n", l->format.StreamVersion());
    std::printf("Fields: %zu\n", t.FieldCount());
    for (size_t i = 0; i < t.FieldCount(); ++i) {
        const TField& f = t.Fields(i);
        // The type and kind names are printed by size and data, so they need not end in a null
        // character.
        std::printf("  %s\t%.*s\t%d\t%.*s\n", f.FieldName.c_str(),
                    static_cast<int>(FieldTypeName(f.DataType).size()), FieldTypeName(f.DataType).data(),
                    f.Size, static_cast<int>(FieldKindName(f.FieldKind).size()),
                    FieldKindName(f.FieldKind).data());
    }
    std::printf("Records: %lld\n", static_cast<long long>(t.VisibleRecordCount()));
    return 0;
}

void appendValue(std::string& out, TMemTable& t, const TField& f) {
    // A null value leaves the cell empty.
    if (t.IsNull(f))
        return;
    char buf[64];
    switch (f.Storage()) {
    case TValueStorage::Double: {
        // Numbers and booleans cannot hold a comma, quote or line break, so they are written
        // without quoting; every other storage goes through AppendCsvCell.
        auto r = std::to_chars(buf, buf + sizeof buf, t.ValueAsFloat(f));
        out.append(buf, r.ptr);
        return;
    }
    case TValueStorage::Bool:
        out += t.ValueAsBoolean(f) ? "true" : "false";
        return;
    case TValueStorage::Int64:
    case TValueStorage::Int32:
    case TValueStorage::Int16:
    case TValueStorage::Word: {
        auto r = std::to_chars(buf, buf + sizeof buf, t.ValueAsInteger(f));
        out.append(buf, r.ptr);
        return;
    }
    default:
        AppendCsvCell(out, t.ValueAsText(f)); // money as exact decimals, text as UTF-8
        return;
    }
}

int dump(const std::string& path) {
    auto l = load(path);
    TMemTable& t = l->table;
    std::string out;
    for (size_t i = 0; i < t.FieldCount(); ++i) {
        if (i)
            out += ',';
        AppendCsvCell(out, t.Fields(i).FieldName);
    }
    out += "\r\n";
    for (t.GoFirst(); !t.AtEnd(); t.GoNext()) {
        for (size_t i = 0; i < t.FieldCount(); ++i) {
            if (i)
                out += ',';
            appendValue(out, t, t.Fields(i));
        }
        out += "\r\n";
        // The buffer is written out once it passes 1 MiB (1 << 20 = 1,048,576 bytes), which bounds
        // memory on large files.
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A write error is detected through fflush's result and raised as EWriteError.
    if (std::fflush(stdout) != 0)
        throw EWriteError("Stream write error");
    return 0;
}

// The deleter closes the file on every way out of fromCsv, including a throw.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

int fromCsv(const std::string& in, const std::string& out) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(in.c_str(), "rb"));
    if (!file)
        throw EFOpenError("Cannot open file \"" + in + "\". " + std::strerror(errno));
    TMemTable t;
    t.Name = "MemTab";
    TBinaryStreamFormat format;
    std::vector<std::string> cells;
    // An empty input file has no header, so it is refused.
    if (!ReadCsvRecord(file.get(), cells))
        throw EMemTableError("There must be at least one field");
    // A byte order mark some spreadsheet programs put before the first name.
    if (!cells.empty() && cells[0].rfind("\xEF\xBB\xBF", 0) == 0)
        cells[0].erase(0, 3);
    for (const auto& name : cells)
        t.CreateField(name, ftFloat);
    t.Open();
    // The column count is fixed once the table is open.
    const size_t columns = t.FieldCount();
    // line counts records, with the header as 1; a quoted cell that spans lines still counts as
    // one.
    size_t line = 1;
    while (ReadCsvRecord(file.get(), cells)) {
        ++line;
        // A blank line is skipped but still counted, so later row numbers match the records in the
        // input.
        if (cells.size() == 1 && cells[0].empty())
            continue; // blank line
        // A short row is allowed and its missing cells stay null: under a three-column header,
        // "1,2" leaves the third field null. Only a row with more cells than the header is
        // refused.
        if (cells.size() > columns)
            throw EConvertError("Row " + std::to_string(line) + " has " + std::to_string(cells.size()) +
                                " cells; the header has " + std::to_string(columns));
        t.AppendRecord();
        for (size_t i = 0; i < cells.size(); ++i)
            if (!cells[i].empty())
                t.SetValueAsText(t.Fields(i), cells[i]);
    }
    t.SaveFile(out, &format);
    return 0;
}

// The table reports a file it could not read at all as its closed-table error; the stream's own
// error rides along as the nested exception: " (not a data file: <message>)", or "" without one.
std::string causeOf(const Exception& e) {
    try {
        std::rethrow_if_nested(e);
    } catch (const Exception& cause) {
        return " (not a data file: " + cause.Message + ")";
    } catch (...) {
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    // One usage text covers both the table commands and the analysis commands.
    const std::string usage = std::string(kUsage) + "\n" + AnalysisUsage;
    if (AnswerStandardOption(argc, argv, "vdftool", usage.c_str()))
        return 0;
    // With no command the word is "", which no branch knows, so the usage is printed and the exit
    // status is 1.
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "help") {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    try {
        // info, dump and from-csv run only with their exact word counts; any other count falls
        // through to the analysis dispatch, which does not know them, so the usage is printed.
        if (cmd == "info" && argc == 3)
            return info(argv[2]);
        if (cmd == "dump" && argc == 3)
            return dump(argv[2]);
        if (cmd == "from-csv" && argc == 4)
            return fromCsv(argv[2], argv[3]);
        if (cmd == "import") {
            // Passing argv + 1 makes argv[0] the word "import", as RunImportCommand expects.
            const int status = RunImportCommand(argc - 1, argv + 1);
            if (status >= 0)
                return status;
            std::fputs(usage.c_str(), stderr);
            return 1;
        }
        bool analysis = false;
        const int status = RunAnalysisCommand(cmd, std::vector<std::string>(argv + 2, argv + argc), analysis);
        if (analysis)
            return status;
        std::fputs(usage.c_str(), stderr);
        return 1;
    } catch (const Exception& e) {
        // The message is followed by the nested cause that causeOf finds, if there is one.
        std::fprintf(stderr, "vdftool: %s%s\n", e.Message.c_str(), causeOf(e).c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vdftool: Out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vdftool: %s\n", e.what());
    }
    // Every caught error ends with status 1.
    return 1;
}
