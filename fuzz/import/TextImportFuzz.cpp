// Imports arbitrary bytes as a delimited text export, once as found and once with a rate (no time
// column). Every outcome must be a table or an import error; a table that was filled must hold the
// four fields with every record readable, and a failed import must leave the table closed.
#include "DelimitedTextImport.h"
#include "ImportError.h"
#include "MemTable.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int pass = 0; pass < 2; ++pass) {
        dataimport::ImportOptions options;
        if (pass == 1)
            options.RateHz = 100;
        TMemTable table;
        size_t records = 0;
        try {
            records = dataimport::ImportDelimitedText(text, "fuzz.csv", options, table).Records;
        } catch (const EImportError&) {
            if (table.Active())
                std::abort();
            continue;
        }
        if (table.FieldCount() != 4 || table.RecordCount() != records || records == 0)
            std::abort();
        double sum = 0;
        for (size_t f = 0; f < 4; ++f) {
            auto column = table.DoubleColumn(table.Fields(f));
            if (!column)
                std::abort();
            for (size_t i = 0; i < column->Size(); ++i)
                sum += (*column)[i];
        }
        (void)sum;
    }
    return 0;
}
