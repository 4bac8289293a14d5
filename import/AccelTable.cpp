/*
 * Sets up the four-field table that imports fill, and ends an import once its records are written.
 * OpenAccelTable clears the table's definitions and fields, recreates them, opens the table and
 * returns each field's slot offset. Callers write records through TRecordRunFill with those
 * offsets, then call FinishAccelTable, which warns on descending time, commits the records and
 * refreshes the views.
 */
#include "AccelTable.h"

#include <cstdio>

namespace dataimport {

AccelSlots OpenAccelTable(TCustomMemTable& table, const std::array<std::string, 4>& labels) {
    table.Close();
    table.ClearFieldDefs();
    table.DestroyFields();
    table.IndexDefs().clear();
    for (const char* name : kAccelFieldNames)
        table.AddFieldDef(TFieldDef{name, ftFloat, 0, false, false, false});
    for (size_t i = 0; i < kAccelFieldNames.size(); ++i) {
        TField& f = table.CreateField(kAccelFieldNames[i], ftFloat);
        // A label equal to the field's own name is stored empty, so a time column already called
        // "Sec" gets no label.
        f.DisplayLabel = labels[i] == kAccelFieldNames[i] ? std::string() : labels[i];
    }
    table.Open();
    AccelSlots slots;
    for (size_t i = 0; i < kAccelFieldNames.size(); ++i)
        slots.Offset[i] = table.Fields(i).SlotOffset();
    return slots;
}

void FinishAccelTable(TCustomMemTable& table, TRecordRunFill& fill, size_t records, const AccelSlots& slots,
                      const std::string& fileName, std::vector<std::string>& warnings) {
    // Only the first descent is reported: times 0, 1, 0.5 warn about record 3 at 0.5 s after 1 s,
    // then the loop stops.
    for (size_t i = 1; i < records; ++i) {
        const double before = slots.Sec(fill.Slot(i - 1)), now = slots.Sec(fill.Slot(i));
        if (now < before) {
            char text[160];
            std::snprintf(
                text, sizeof text,
                ": the time does not ascend (record %zu is at %.6g s, after %.6g s); it is drawn as given",
                i + 1, now, before);
            warnings.push_back(fileName + text);
            break;
        }
    }
    fill.Commit(records);
    // An empty table has no record to make current.
    if (records > 0)
        table.GoFirst();
    table.Refresh();
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // Only '/' separates folders: "dir/a.csv" gives "a.csv", and a path without one is returned
    // whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace dataimport
