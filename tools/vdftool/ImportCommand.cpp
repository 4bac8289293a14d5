/*
 * Implements vdftool import. RunImportCommand gathers its options into an ImportOptions and hands
 * the input file to dataimport::ImportFile, which fills a memory table. It prints the detection
 * summary on stdout and each warning on stderr, then saves the table in the binary stream format.
 * A bad option value throws EImportError, while an unknown option or a wrong file count returns -1
 * so that main prints the usage.
 */
#include "ImportCommand.h"

#include "BinaryStreamFormat.h"
#include "DataImport.h"
#include "ImportError.h"
#include "MemTable.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Empty pieces are kept: "a,,b" gives "a", "", "b" and "" gives one empty item, so "X,Y" yields
// two columns and is refused by --columns.
std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

double positiveNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The empty-text test and the end test reject "" and "10hz"; !(v > 0) rejects zero, negatives
    // and NaN.
    if (text.empty() || *end != '\0' || !(v > 0))
        throw EImportError(std::string(what) + " must be a positive number: \"" + text + "\"");
    return v;
}

} // namespace

int RunImportCommand(int argc, char** argv) {
    dataimport::ImportOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the very end has no value, skips its branch and falls to the "--" test,
        // which returns -1.
        const bool hasValue = i + 1 < argc;
        if (arg == "--time" && hasValue) {
            options.TimeColumn = argv[++i];
        } else if (arg == "--rate" && hasValue) {
            options.RateHz = positiveNumber(argv[++i], "The rate");
        } else if (arg == "--columns" && hasValue) {
            options.Columns = splitList(argv[++i]);
            if (options.Columns.size() != 3)
                throw EImportError("--columns needs three columns: X,Y,Z");
        } else if (arg == "--units" && hasValue) {
            dataimport::AccelUnit unit;
            if (!dataimport::UnitFromName(argv[++i], unit))
                throw EImportError(std::string("Unknown unit \"") + argv[i] + "\" (g, mg or m/s2)");
            options.Units = unit;
        } else if (arg == "--scale" && hasValue) {
            options.ScaleG = positiveNumber(argv[++i], "The scale");
        } else if (arg.rfind("--", 0) == 0) {
            return -1;
        } else {
            files.push_back(arg);
        }
    }
    // Exactly one input and one output are needed, and --time and --rate cannot both be given.
    if (files.size() != 2 || (options.TimeColumn && options.RateHz))
        return -1;
    TMemTable table;
    table.Name = "MemTab";
    const dataimport::Detection found = dataimport::ImportFile(files[0], options, table);
    std::fputs(dataimport::DescribeDetection(found).c_str(), stdout);
    for (const std::string& warning : found.Warnings)
        std::fprintf(stderr, "vdftool: warning: %s\n", warning.c_str());
    TBinaryStreamFormat format;
    table.SaveFile(files[1], &format);
    return 0;
}
