/*
 * Forwards each step to the table's record storage. Reserve grows the room, Slot and Prefault
 * address reserved records by the table's stride, Move shifts written runs, and Commit adds the
 * first n records to the table.
 */
#include "RecordRunFill.h"

TRecordRunFill::TRecordRunFill(TCustomMemTable& table) : table_(table) {
    table_.CheckActive();
}

void TRecordRunFill::Reserve(size_t n) {
    table_.reserveRecordSlots(n);
}

uint8_t* TRecordRunFill::Slot(size_t i) const {
    return table_.pendingRecord() + i * table_.stride_;
}

size_t TRecordRunFill::Stride() const {
    return table_.stride_;
}

void TRecordRunFill::Prefault(size_t from, size_t to) const {
    // Offsets count from the records already in the table, so reserved index i lies at byte
    // (count_ + i) * stride_.
    const size_t base = table_.count_ * table_.stride_;
    table_.prefaultBytes(base + from * table_.stride_, base + to * table_.stride_);
}

void TRecordRunFill::Move(size_t from, size_t to, size_t n) {
    std::memmove(Slot(to), Slot(from), n * table_.stride_);
}

void TRecordRunFill::Commit(size_t n) {
    table_.markPendingRecord();
    table_.commitRecordRun(n);
    table_.accessTarget_ = TCustomMemTable::TAccessTarget::CurrentRecord;
}
