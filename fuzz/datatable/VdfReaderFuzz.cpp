// Loads arbitrary bytes as a binary table stream. Every outcome must be a load or one of the format's
// exceptions; a table that loaded must walk, save, and load back with the same shape.
#include "BinaryStreamFormat.h"
#include "MemTable.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemTable table;
    table.Name = "MemTab";
    TBinaryStreamFormat format;
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    try {
        table.LoadStream(in, &format);
    } catch (const Exception&) {
        return 0;
    }
    const int64_t rows = table.VisibleRecordCount();
    for (table.GoFirst(); !table.AtEnd(); table.GoNext())
        for (size_t i = 0; i < table.FieldCount(); ++i) {
            try {
                (void)table.ValueAsText(table.Fields(i));
                (void)table.ValueAsFloat(table.Fields(i));
            } catch (const EConvertError&) {
                // text that is not a number
            }
        }
    for (int64_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < table.FieldCount(); ++i)
            if (table.Fields(i).Storage() == TValueStorage::Double)
                (void)table.FloatAt(table.Fields(i), static_cast<size_t>(r));

    TMemoryStream saved;
    table.SaveStream(saved, &format);
    size_t savedFields = 0;
    for (int entry : format.SaveFieldMap())
        savedFields += entry >= 0;
    if (savedFields == 0)
        return 0; // nothing to lay records out by
    TMemTable again;
    TBinaryStreamFormat format2;
    again.LoadStream(saved, &format2); // must not fail: the writer's output is a valid stream
    if (again.FieldCount() != savedFields)
        std::abort();
    return 0;
}
