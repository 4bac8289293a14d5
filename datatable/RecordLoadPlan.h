// What the record reader does with each entry of a record, decided once per load from the load
// field map, the data type header and the table's fields instead of once per value.
#pragma once

#include "Field.h"

#include <cstdint>
#include <vector>

namespace detail {

enum class TLoadOp : uint8_t {
    // entries not loaded: skipped by the data type header's value kind, or by their own tag without one
    SkipByTag,
    SkipInteger,
    SkipBoolean,
    SkipFloat,
    SkipString,
    // entries loaded into a table field, by the field's type
    Integer,
    Boolean,
    Float,
    Money,
    DateTime,
    AutoInc,
    Wide,
    Bytes
};

struct TEntryPlan {
    TLoadOp Op;
    TField* Field; // null for skipped entries
};

struct TRecordLoadPlan {
    std::vector<TEntryPlan> Entries;
    // A record slot must start zeroed: some entries are skipped (their null indicator is never written)
    // or hold a text reference that must start empty.
    bool NeedsClear = false;
    // Every entry is a Float entry loaded into Double storage: the shape of a data file.
    bool AllDoubles = false;
};

// fields: the table's fields by index; loadFieldMap: per stream entry the field it loads into or -1;
// header: the data type header's ordinals, when one was read.
TRecordLoadPlan PlanRecordLoad(const std::vector<TField*>& fields, const std::vector<int>& loadFieldMap,
                               const std::vector<uint8_t>* header);

} // namespace detail
