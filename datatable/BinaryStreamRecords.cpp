// Reading the record section of a binary table stream: the generic path item by item, and the fast
// path for records of a data file's common shape.
#include "BinaryStreamFormat.h"
#include "CodePages.h"
#include "FloatRecordParser.h"
#include "ItemReader.h"
#include "RecordLoadPlan.h"
#include "RunHelper.h"
#include "StreamVersions.h"

#include <algorithm>
#include <atomic>
#include <functional>

using detail::TItemReader;
using detail::TLoadOp;
using detail::TRunHelper;

void TCustomBinaryStreamFormat::ReadRecords(TCustomMemTable& table) {
    TItemReader& r = *reader_;
    // Values need a record layout: an empty definition list cannot be loaded into a closed table.
    table.CheckActive();

    // Auto-increment tracking restarts from the records already held.
    table.highestAutoInc_ = 0;
    for (size_t i = 0; i < table.FieldCount(); ++i) {
        const TField& f = table.Fields(i);
        if (f.DataType != ftAutoInc)
            continue;
        for (size_t k = 0; k < table.count_; ++k) {
            const uint8_t* slot = table.recordAt(k) + f.SlotOffset();
            if (record::HasValue(slot) && record::Value<int32_t>(slot) > table.highestAutoInc_)
                table.highestAutoInc_ = record::Value<int32_t>(slot);
        }
    }

    if (table.recordDataSize() > 0) {
        const size_t q = static_cast<size_t>(streamSize_ > 0 ? streamSize_ : 0) / table.recordDataSize();
        table.reserveRecords(table.count_ + q + q / 50);
    }

    hasDataTypeHeader_ = false;
    dataTypeHeader_.clear();
    if (Flags.Has(sfLoadDataTypeHeader)) {
        r.ReadListBegin();
        const int32_t count = r.ReadInteger();
        for (int32_t i = 0; i < count; ++i)
            dataTypeHeader_.push_back(static_cast<uint8_t>(r.ReadInteger()));
        r.ReadListEnd();
        hasDataTypeHeader_ = true;
    }

    std::vector<TField*> fields;
    for (size_t i = 0; i < table.FieldCount(); ++i)
        fields.push_back(&table.Fields(i));
    const detail::TRecordLoadPlan plan =
        detail::PlanRecordLoad(fields, loadFieldMap_, hasDataTypeHeader_ ? &dataTypeHeader_ : nullptr);
    // The common shape of a data file (only float fields, null flags, one version per record) is read
    // straight from the buffer; anything else in a record falls back to the item reader.
    const bool fast = plan.AllDoubles && streamVersion_ >= streamversion::kNullFlags && !table.OnLoadField &&
                      !table.OnLoadRecord;
    const bool hasRecordLists = streamVersion_ >= streamversion::kRecordLists;

    TRunHelper helper; // a second thread for runs of records, while the section is read
    try {
        r.ReadListBegin();
        for (;;) {
            if (fast)
                readFloatRecords(table, plan, helper);
            if (r.EndOfList())
                break;
            if (++recordCounter_ % 100 == 0 && table.OnProgress) {
                const int64_t pos = r.Position();
                table.ReportProgress(streamSize_ > 0 ? static_cast<int>(pos * 100 / streamSize_) : 0,
                                     mtpcLoad);
            }
            table.newLoadRecord(plan.NeedsClear);
            if (hasRecordLists)
                r.ReadListBegin();
            readRecordVersion(table, plan, true);
            if (hasRecordLists) {
                while (!r.EndOfList()) {
                    table.newOlderVersion();
                    readRecordVersion(table, plan, false);
                }
                r.ReadListEnd();
            }
            table.accessTarget_ = TCustomMemTable::TAccessTarget::PendingRecord;
            bool accept = true;
            if (table.OnLoadRecord)
                table.OnLoadRecord(table, accept);
            table.accessTarget_ = TCustomMemTable::TAccessTarget::PendingRecord;
            if (accept)
                table.commitLoadRecord();
            else
                table.discardLoadRecord();
        }
        r.ReadListEnd();
    } catch (...) {
        // The record being read is not kept.
        table.discardLoadRecord();
        table.accessTarget_ = TCustomMemTable::TAccessTarget::CurrentRecord;
        throw;
    }
    table.accessTarget_ = TCustomMemTable::TAccessTarget::CurrentRecord;
}

namespace {

// The reader's blocks while reading runs of records: long runs split well between two threads, and
// the block stays small against the records themselves (a tenth of a byte per record at 10 million).
constexpr size_t kRunBufferBytes = size_t{4} << 20;
// Below this many records a second thread costs more than it saves.
constexpr size_t kParallelRunRecords = 4096;
// A run is parsed in pieces of this many records, taken in turn by whichever thread is free.
constexpr size_t kChunkRecords = 8192;
// The record block's pages are taken from the system in pieces of one huge page, each by one thread:
// two threads faulting in the same huge page would both clear one.
constexpr size_t kPrefaultUnit = size_t{2} << 20;

} // namespace

// Whole records straight from the buffer for as long as they are of the simple shape; the first
// record that is not (or the end of the list) is left to the generic path.
void TCustomBinaryStreamFormat::readFloatRecords(TCustomMemTable& table, const detail::TRecordLoadPlan& plan,
                                                 TRunHelper& helper) {
    TItemReader& r = *reader_;
    const detail::TFloatRecordParser parser(plan);
    const size_t maxBytes = parser.MaxRecordBytes();
    r.GrowBuffer(kRunBufferBytes);
    lastRunWhole_ = true;
    for (;;) {
        if (table.deletedCount_ == 0 && readFullRecordRun(table, parser, helper))
            continue;
        // A record due for a progress report goes the ordinary way, which reports first.
        if (table.OnProgress && (recordCounter_ + 1) % 100 == 0)
            return;
        const uint8_t* window = r.Window(maxBytes);
        if (!window || window[0] != detail::tagList)
            return;
        table.prepareRecordSlot();
        const size_t used = parser.Parse(window, table.pendingRecord());
        if (!used)
            return;
        r.Skip(used);
        table.commitLoadRecord();
        ++recordCounter_;
    }
}

// The records of a data file without nulls all take the same number of bytes, so the buffered bytes
// split into runs of whole records without reading them first. Two threads share the work of a run:
// the helper thread, when it comes in time, first reads the stream's next block; both take the pages
// the records of the next run will need (one run ahead, so that no record is written into a page
// still being cleared) and parse pieces of the run straight into the record slots. A piece counts only
// when all the pieces before it were whole, since only then does it start at a record boundary. The
// records are then added in order, with the progress reports the generic path makes, so that the
// table ends exactly as if they had been read one by one, also when a report aborts the load. Returns
// whether any record was added.
bool TCustomBinaryStreamFormat::readFullRecordRun(TCustomMemTable& table,
                                                  const detail::TFloatRecordParser& parser,
                                                  TRunHelper& helper) {
    TItemReader& r = *reader_;
    const size_t size = parser.MaxRecordBytes();
    size_t available = 0;
    const uint8_t* run = r.BufferedRun(available);
    const size_t count = available / size;
    if (count == 0)
        return false;
    table.reserveRecordSlots(count);
    const size_t first = table.count_;
    const size_t stride = table.stride_;
    uint8_t* firstRec = table.pendingRecord();

    // The pages to take: from those already there up to one run past this one, in whole pairs of
    // units (one for each thread), no further than the records the rest of the stream can hold.
    const size_t runEnd = (first + count) * stride;
    size_t limit = table.capacity_ * stride;
    if (streamSize_ > 0) {
        const int64_t rest = streamSize_ - r.Position() - static_cast<int64_t>(count * size);
        limit = std::min(limit, runEnd + static_cast<size_t>(std::max<int64_t>(rest, 0)) / size * stride);
    }
    const size_t wanted = std::max(runEnd, std::min(limit, runEnd + count * stride));
    const size_t pair = 2 * kPrefaultUnit;
    const size_t faultFrom = table.prefaulted_;
    const size_t faultTo = std::max(std::min(limit, (wanted + pair - 1) / pair * pair), runEnd);
    const size_t unitBase = faultFrom / kPrefaultUnit;
    const size_t units = faultTo > faultFrom ? (faultTo - 1) / kPrefaultUnit + 1 - unitBase : 0;
    const size_t chunks = (count + kChunkRecords - 1) / kChunkRecords;

    // Work items: the units first, then the pieces. A piece after one that stopped short is not parsed.
    std::vector<size_t> parsedIn(chunks, 0);
    std::atomic<size_t> next{0};
    std::atomic<size_t> stopAfter{chunks};
    auto work = [&] {
        for (;;) {
            const size_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item < units) {
                const size_t unit = unitBase + item;
                table.prefaultBytes(std::max(faultFrom, unit * kPrefaultUnit),
                                    std::min(faultTo, (unit + 1) * kPrefaultUnit));
                continue;
            }
            const size_t c = item - units;
            if (c >= chunks || c > stopAfter.load(std::memory_order_relaxed))
                return;
            const size_t from = c * kChunkRecords;
            const size_t n = std::min(count, from + kChunkRecords) - from;
            parsedIn[c] = parser.ParseFullRun(run + from * size, n, firstRec + from * stride, stride);
            if (parsedIn[c] < n) {
                size_t seen = stopAfter.load(std::memory_order_relaxed);
                while (c < seen && !stopAfter.compare_exchange_weak(seen, c, std::memory_order_relaxed)) {
                }
            }
        }
    };
    // After a run that stopped short (a record with a null, a deleted one) the next is read by one
    // thread: it is likely to stop short again, and a second one would parse bytes that are not at a
    // record boundary, for nothing.
    const std::function<void()> helperJob = [&] {
        r.ReadAhead(size);
        work();
    };
    const bool shared = count >= kParallelRunRecords && lastRunWhole_ && helper.Post(helperJob);
    work();
    if (shared)
        (void)helper.Finish();
    table.prefaulted_ = std::max(table.prefaulted_, faultTo);
    size_t parsed = 0;
    for (size_t c = 0; c < chunks; ++c) {
        parsed += parsedIn[c];
        if (parsedIn[c] < std::min(count, (c + 1) * kChunkRecords) - c * kChunkRecords)
            break;
    }
    lastRunWhole_ = parsed == count;

    if (!table.OnProgress) {
        recordCounter_ += static_cast<int64_t>(parsed);
        r.Skip(parsed * size);
        table.commitRecordRun(parsed);
        return parsed > 0;
    }
    for (size_t j = 0; j < parsed; ++j) {
        if ((recordCounter_ + 1) % 100 == 0) {
            table.markPendingRecord();
            table.ReportProgress(streamSize_ > 0 ? static_cast<int>(r.Position() * 100 / streamSize_) : 0,
                                 mtpcLoad);
        }
        ++recordCounter_;
        r.Skip(size);
        table.commitLoadRecord();
    }
    return parsed > 0;
}

// One version of a record, entry by entry through the item reader, into the record typed access
// works on.
void TCustomBinaryStreamFormat::readRecordVersion(TCustomMemTable& table, const detail::TRecordLoadPlan& plan,
                                                  bool first) {
    TItemReader& r = *reader_;
    if (streamVersion_ >= streamversion::kRecordLists)
        table.setActiveStatus(r.ReadInteger());
    const bool hasNullFlags = streamVersion_ >= streamversion::kNullFlags;
    uint8_t* rec = const_cast<uint8_t*>(table.activeRecord());
    for (size_t i = 0; i < plan.Entries.size(); ++i) {
        const detail::TEntryPlan& e = plan.Entries[i];
        const bool isNull = hasNullFlags && r.ReadBoolean();
        if (!e.Field) {
            if (isNull)
                continue;
            switch (e.Op) {
            case TLoadOp::SkipInteger:
                (void)r.ReadInteger();
                break;
            case TLoadOp::SkipBoolean:
                (void)r.ReadBoolean();
                break;
            case TLoadOp::SkipFloat:
                (void)r.ReadFloat();
                break;
            case TLoadOp::SkipString:
                r.SkipString();
                break;
            default:
                r.SkipItem();
                break;
            }
            continue;
        }
        TField& f = *e.Field;
        uint8_t* slot = rec + f.SlotOffset();
        if (isNull) {
            record::SetNull(slot);
        } else {
            switch (e.Op) {
            case TLoadOp::Float: {
                const double v = r.ReadFloat();
                if (f.Storage() == TValueStorage::Double)
                    record::SetValue(slot, v);
                else
                    table.SetValueAsFloat(f, v); // ftLargeint rounds to the nearest integer
                break;
            }
            case TLoadOp::DateTime: {
                const double v = r.ReadFloat();
                if (v == 0.0)
                    record::SetNull(slot);
                else
                    record::SetValue(slot, v);
                break;
            }
            case TLoadOp::Money:
                table.SetValueAsScaledMoney(f, r.ReadScaledMoney());
                break;
            case TLoadOp::Integer:
            case TLoadOp::AutoInc:
                table.SetValueAsInteger(f, r.ReadInteger());
                break;
            case TLoadOp::Boolean:
                table.SetValueAsBoolean(f, r.ReadBoolean());
                break;
            case TLoadOp::Wide:
                r.ReadAnsi(text_);
                // The 8-bit text holds UTF-8; malformed bytes decode to U+FFFD.
                if (codepage::IsValidUtf8(text_))
                    table.storeBytes(slot, text_);
                else
                    table.storeBytes(slot, codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(text_)));
                break;
            default:
                r.ReadAnsi(text_);
                table.storeBytes(slot, text_);
                break;
            }
        }
        if (first && table.OnLoadField)
            table.OnLoadField(table, static_cast<int>(i), table.Fields(i));
    }
}
