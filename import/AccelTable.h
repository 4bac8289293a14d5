// The table every import produces: the fields the chart reads (Sec, AccXg, AccYg, AccZg, all Float),
// each labelled with the source's own column name for display, and the records written straight into
// their slots.
#pragma once

#include "MemTable.h"
#include "RecordLayout.h"
#include "RecordRunFill.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace dataimport {

// Field names in the order the records hold them.
inline constexpr std::array<const char*, 4> kAccelFieldNames{"Sec", "AccXg", "AccYg", "AccZg"};

// The slot offsets of the four fields in a record of the table.
struct AccelSlots {
    std::array<uint32_t, 4> Offset{};

    // Writes a whole record: a NaN value is a null (a gap in the line), never a zero.
    void Write(uint8_t* rec, double sec, double x, double y, double z) const {
        record::ResetHeader(rec);
        record::MarkInTable(rec);
        put(rec + Offset[0], sec);
        put(rec + Offset[1], x);
        put(rec + Offset[2], y);
        put(rec + Offset[3], z);
    }
    void SetSec(uint8_t* rec, double sec) const { put(rec + Offset[0], sec); }
    double Sec(const uint8_t* rec) const { return record::DoubleOrZero(rec + Offset[0]); }

private:
    static void put(uint8_t* slot, double v) {
        if (std::isnan(v))
            record::SetNull(slot);
        else
            record::SetValue(slot, v);
    }
};

// Empties the table and gives it the four fields, labelled with the source's names (an empty label
// leaves the field's own name), and opens it. Views hear of it once the import ends.
AccelSlots OpenAccelTable(TCustomMemTable& table, const std::array<std::string, 4>& labels);

// Ends an import that filled the table: the records join it, the first becomes current and the views
// are told. Warns once (into warnings) when the time does not ascend.
void FinishAccelTable(TCustomMemTable& table, TRecordRunFill& fill, size_t records, const AccelSlots& slots,
                      const std::string& fileName, std::vector<std::string>& warnings);

// The file's name without its folder, as messages name it.
std::string FileNameOf(const std::string& path);

} // namespace dataimport
