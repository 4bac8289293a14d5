// Filling an open table by writing records straight into their slots, for importers that parse
// millions of rows on several threads: one call per record through the typed setters would cost more
// than the parsing, and the setters work on one current record, so they cannot be shared.
#pragma once

#include "MemTable.h"

#include <cstddef>
#include <cstdint>

class TRecordRunFill {
public:
    // The table must be open and hold no deleted record.
    explicit TRecordRunFill(TCustomMemTable& table);

    // Room for n records after the ones already in the table; slots taken before are kept. Never call
    // it while another thread writes into a slot (the block may move).
    void Reserve(size_t n);
    // The record at index count() + i of the reserved room (header and slots, Stride() bytes). Write
    // its header with record::ResetHeader and record::MarkInTable and every field's slot (value or
    // null). Disjoint records may be written from several threads.
    uint8_t* Slot(size_t i) const;
    size_t Stride() const;
    // Has the pages of the reserved records [from, to) ready in one call; safe from several threads.
    void Prefault(size_t from, size_t to) const;
    // Moves n written records from reserved index from down to index to (to < from), for runs parsed
    // apart whose final place was known only afterwards.
    void Move(size_t from, size_t to, size_t n);
    // The first n reserved records were written: they join the table.
    void Commit(size_t n);

private:
    TCustomMemTable& table_;
};
