// Reading the record section of a binary table stream: the generic path item by item, and the fast
// path for records of a data file's common shape.
#include "BinaryStreamFormat.h"
#include "CodePages.h"
#include "FloatRecordParser.h"
#include "ItemReader.h"
#include "RecordLoadPlan.h"
#include "StreamVersions.h"

using detail::TItemReader;
using detail::TLoadOp;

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

    try {
        r.ReadListBegin();
        for (;;) {
            if (fast)
                readFloatRecords(table, plan);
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

// Whole records straight from the buffer for as long as they are of the simple shape; the first
// record that is not (or the end of the list) is left to the generic path.
void TCustomBinaryStreamFormat::readFloatRecords(TCustomMemTable& table,
                                                 const detail::TRecordLoadPlan& plan) {
    TItemReader& r = *reader_;
    const detail::TFloatRecordParser parser(plan);
    const size_t maxBytes = parser.MaxRecordBytes();
    for (;;) {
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
