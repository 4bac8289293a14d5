/*
 * Builds the per-entry plan the record reader follows for one load. Each stream entry in the load
 * field map gets one of two kinds of op. Entries with no field get a skip op, taken from the data
 * type header's ordinal or read by their own tag when there is no header. Entries with a field get
 * a load op chosen by that field's type. Two whole-record flags are then derived from the finished
 * entries, so they need every entry planned first.
 */
#include "RecordLoadPlan.h"

namespace detail {

namespace {

// The value kind of a type ordinal in the data type header, as a skip.
TLoadOp skipOfOrdinal(unsigned ordinal) {
    // Any ordinal not listed is skipped as a string, including ftUnknown, which is what entries
    // past the header's end receive.
    switch (ordinal) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return TLoadOp::SkipInteger;
    case ftBoolean:
        return TLoadOp::SkipBoolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
        return TLoadOp::SkipFloat;
    default:
        return TLoadOp::SkipString;
    }
}

// Unlike the skip mapping, AutoInc, the money types and the date types get load ops of their own,
// ftWideString loads as Wide, and any other type loads as Bytes.
TLoadOp loadOfType(TFieldType type) {
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
        return TLoadOp::Integer;
    case ftAutoInc:
        return TLoadOp::AutoInc;
    case ftBoolean:
        return TLoadOp::Boolean;
    case ftFloat:
    case ftLargeint:
        return TLoadOp::Float;
    case ftCurrency:
    case ftBCD:
        return TLoadOp::Money;
    case ftDate:
    case ftTime:
    case ftDateTime:
        return TLoadOp::DateTime;
    case ftWideString:
        return TLoadOp::Wide;
    default:
        return TLoadOp::Bytes;
    }
}

} // namespace

TRecordLoadPlan PlanRecordLoad(const std::vector<TField*>& fields, const std::vector<int>& loadFieldMap,
                               const std::vector<uint8_t>* header) {
    TRecordLoadPlan plan;
    plan.Entries.reserve(loadFieldMap.size());
    for (size_t i = 0; i < loadFieldMap.size(); ++i) {
        const int entry = loadFieldMap[i];
        // A negative map entry means this stream entry has no field: only its value kind is needed
        // to step over it.
        if (entry < 0) {
            // An entry beyond the header's count has no type; the header's "all others" kind applies.
            const TLoadOp op = !header
                                   ? TLoadOp::SkipByTag
                                   : skipOfOrdinal(i < header->size() ? (*header)[i] : unsigned{ftUnknown});
            plan.Entries.push_back({op, nullptr});
            continue;
        }
        // A non-negative entry is used as an index into fields, so it must be below fields.size().
        TField* f = fields[static_cast<size_t>(entry)];
        plan.Entries.push_back({loadOfType(f->DataType), f});
    }
    // AllDoubles starts true and is ANDed per entry, so an empty plan keeps it true. NeedsClear
    // starts false and turns true on the first entry that is skipped or goes to Bytes or Wide
    // storage. Example: two Float entries into Double storage give AllDoubles true and NeedsClear
    // false. Adding one skipped entry makes NeedsClear true and AllDoubles false.
    plan.AllDoubles = true;
    for (const TEntryPlan& e : plan.Entries) {
        plan.NeedsClear = plan.NeedsClear || !e.Field || e.Field->Storage() == TValueStorage::Bytes ||
                          e.Field->Storage() == TValueStorage::Wide;
        plan.AllDoubles = plan.AllDoubles && e.Field && e.Op == TLoadOp::Float &&
                          e.Field->Storage() == TValueStorage::Double;
    }
    return plan;
}

} // namespace detail
