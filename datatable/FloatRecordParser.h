// Records of the common shape of a data file, read straight from the stream's bytes into record
// slots: a record list holding one version with an 8-bit status, every entry a null flag and, when not
// null, an extended float, each loaded into a field holding doubles.
#pragma once

#include "RecordLoadPlan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace detail {

class TFloatRecordParser {
public:
    // plan.AllDoubles must be set.
    explicit TFloatRecordParser(const TRecordLoadPlan& plan);

    // The bytes a record of this shape takes when no entry is null (the most it can take): list start,
    // status, per entry a null flag and an 11-byte float item, list end.
    size_t MaxRecordBytes() const { return 3 + 12 * offsets_.size() + 1; }

    // Parses the record at p (MaxRecordBytes() readable) into rec, header included; returns the bytes
    // it took, or 0 when it is not of this shape (rec is then partly written and means nothing).
    size_t Parse(const uint8_t* p, uint8_t* rec) const;

    // Parses up to count records of exactly MaxRecordBytes() each (no null entry) that are not deleted,
    // from p into consecutive records of stride bytes from rec, each marked as in the table; returns
    // how many were, from the first. The records share nothing, so disjoint runs parse in parallel.
    size_t ParseFullRun(const uint8_t* p, size_t count, uint8_t* rec, size_t stride) const;

private:
    std::vector<uint32_t> offsets_; // per entry, its field's slot offset in a record
};

} // namespace detail
