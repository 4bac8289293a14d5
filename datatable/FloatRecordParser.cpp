/*
 * Loads records of the all-double shape into record slots. The constructor caches each entry's
 * slot offset in plan order. Parse walks one record's tagged bytes against those offsets, and
 * ParseFullRun repeats Parse over back-to-back records of the maximum size.
 */
#include "FloatRecordParser.h"

#include "Extended.h"
#include "ItemReader.h"
#include "RecordLayout.h"

namespace detail {

TFloatRecordParser::TFloatRecordParser(const TRecordLoadPlan& plan) {
    offsets_.reserve(plan.Entries.size());
    for (const TEntryPlan& e : plan.Entries)
        offsets_.push_back(e.Field->SlotOffset());
}

size_t TFloatRecordParser::Parse(const uint8_t* p, uint8_t* rec) const {
    const uint8_t* start = p;
    if (p[0] != tagList || p[1] != tagInt8)
        return 0;
    record::ResetHeader(rec, p[2]);
    p += 3;
    for (uint32_t off : offsets_) {
        uint8_t* slot = rec + off;
        // A true flag marks the entry null, and no float follows, so that entry takes 1 byte
        // instead of 12.
        if (*p++ == tagTrue) {
            record::SetNull(slot);
            continue;
        }
        if (*p != tagExtended)
            return 0;
        record::SetValue(slot, ExtendedToDoubleFast(p + 1));
        p += 11;
    }
    if (*p != tagNull)
        return 0;
    return static_cast<size_t>(p + 1 - start);
}

size_t TFloatRecordParser::ParseFullRun(const uint8_t* p, size_t count, uint8_t* rec, size_t stride) const {
    const size_t size = MaxRecordBytes();
    for (size_t i = 0; i < count; ++i, p += size, rec += stride) {
        // It stops at the first record that is shorter, because it has a null entry, or that is
        // deleted, leaving that record to the caller.
        if (Parse(p, rec) != size || record::IsDeleted(rec))
            return i;
        record::MarkInTable(rec);
    }
    return count;
}

} // namespace detail
