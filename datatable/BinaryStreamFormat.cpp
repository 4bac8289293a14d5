#include "BinaryStreamFormat.h"

#include "CodePages.h"
#include "ItemReader.h"

#include <algorithm>
#include <cmath>
#include <exception>

using detail::TItemReader;
using detail::TItemWriter;

namespace {

constexpr size_t kStatusOffset = 0; // record header layout of the table (MemTable.cpp)

template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How an entry is skipped by the data type header: the value kind of the type ordinal.
enum class ItemKind { Integer, Boolean, Float, String };

ItemKind kindOfOrdinal(unsigned ordinal) {
    switch (ordinal) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return ItemKind::Integer;
    case ftBoolean:
        return ItemKind::Boolean;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
        return ItemKind::Float;
    default:
        return ItemKind::String;
    }
}

// What the record loop does per entry, decided once per load instead of per value.
enum class LoadOp : uint8_t {
    SkipByTag,
    SkipInteger,
    SkipBoolean,
    SkipFloat,
    SkipString,
    Integer,
    Boolean,
    Float,
    Money,
    DateTime,
    AutoInc,
    Wide,
    Bytes
};

} // namespace

TCustomBinaryStreamFormat::TCustomBinaryStreamFormat() = default;
TCustomBinaryStreamFormat::~TCustomBinaryStreamFormat() = default;

void TCustomBinaryStreamFormat::MapLoadField(TCustomMemTable&, size_t index, int& entry) {
    entry = static_cast<int>(index);
}

// ---------------------------------------------------------------- loading

void TCustomBinaryStreamFormat::BeginLoad(TCustomMemTable& table) {
    TCustomStreamFormat::BeginLoad(table);
    reader_ = std::make_unique<TItemReader>(*workStream_, static_cast<size_t>(BufferSize()));
    char signature[4];
    reader_->ReadBytes(signature, 4);
    if (std::memcmp(signature, "TPF0", 4) != 0)
        throw EReadError("Invalid stream format");
    indexDefsApplied_ = false;
    streamVersion_ = reader_->PeekTag() == detail::tagList ? 100 : reader_->ReadInteger();
}

void TCustomBinaryStreamFormat::EndLoad(TCustomMemTable& table) {
    reader_.reset(); // puts the work stream back after the last byte read
    TCustomStreamFormat::EndLoad(table);
}

void TCustomBinaryStreamFormat::ReadDefinitions(TCustomMemTable& table) {
    TItemReader& r = *reader_;
    const bool loadDef = Flags.Has(sfLoadDef);
    const bool loadIndexDef = loadDef && Flags.Has(sfLoadIndexDef);
    int defsRead = 0;
    std::exception_ptr failure;
    try {
        r.ReadListBegin();
        bool first = true;
        while (!r.EndOfList()) {
            if (first && loadDef)
                table.replaceFieldDefs();
            first = false;
            TFieldDef def;
            def.Name = r.ReadText();
            const std::string typeName = r.ReadText();
            def.Size = r.ReadInteger();
            const std::string label = r.ReadText();
            const std::string mask = r.ReadText();
            const int width = r.ReadInteger();
            def.Required = r.ReadBoolean();
            def.ReadOnly = r.ReadBoolean();
            const std::string kindName = streamVersion_ >= 250 ? r.ReadText() : std::string("Data");
            const std::string defaultExpression = streamVersion_ >= 251 ? r.ReadText() : std::string();
            TFieldType type;
            if (!FieldTypeFromName(typeName, type) || !IsFieldTypeAllowed(type))
                throw EMemTableError("Unknown field type (" + typeName + ")");
            def.DataType = type;
            const TFieldKind kind = FieldKindFromName(kindName);
            def.InternalCalc = kind == fkInternalCalc;
            if (loadDef)
                table.addLoadedField(def, kind, label, mask, width, defaultExpression);
            ++defsRead;
        }
        r.ReadListEnd();
        if (streamVersion_ >= 200) {
            r.ReadListBegin();
            bool firstIndex = true;
            while (!r.EndOfList()) {
                if (firstIndex) {
                    if (loadIndexDef)
                        table.indexDefs_.clear();
                    indexDefsApplied_ = true;
                    firstIndex = false;
                }
                TIndexDef def;
                def.Name = r.ReadText();
                def.Fields = r.ReadText();
                const std::string display = r.ReadText();
                if (r.ReadBoolean())
                    def.Options |= ixDescending;
                if (r.ReadBoolean())
                    def.Options |= ixCaseInsensitive;
                if (r.ReadBoolean())
                    def.Options |= ixNonMaintained;
                if (r.ReadBoolean())
                    def.Options |= ixUnique;
                if (loadIndexDef) {
                    def.Name = display;
                    table.indexDefs_.push_back(std::move(def));
                }
            }
            r.ReadListEnd();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Opening runs whatever happened above; its own error takes the place of an earlier one.
    if (defsRead > 0)
        table.Open();
    if (!loadIndexDef)
        indexDefsApplied_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

struct EntryPlan {
    LoadOp op;
    TField* field; // null for skipped entries
};

} // namespace

void TCustomBinaryStreamFormat::ReadRecords(TCustomMemTable& table) {
    TItemReader& r = *reader_;
    // Values need a record layout: an empty definition list cannot be loaded into a closed table.
    table.CheckActive();

    // Auto-increment tracking restarts from the records already held.
    table.highestAutoInc_ = 0;
    for (size_t i = 0; i < table.FieldCount(); ++i) {
        TField& f = table.Fields(i);
        if (f.DataType != ftAutoInc)
            continue;
        for (size_t k = 0; k < table.count_; ++k) {
            const uint8_t* slot = table.recordAt(k) + f.offset_;
            if (slot[0] && load<int32_t>(slot + 1) > table.highestAutoInc_)
                table.highestAutoInc_ = load<int32_t>(slot + 1);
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

    std::vector<EntryPlan> plan(loadFieldMap_.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const int entry = loadFieldMap_[i];
        if (entry < 0) {
            LoadOp op = LoadOp::SkipByTag;
            if (hasDataTypeHeader_) {
                // An entry beyond the header's count has no type; the header's "all others" kind applies.
                switch (
                    kindOfOrdinal(i < dataTypeHeader_.size() ? dataTypeHeader_[i] : unsigned{ftUnknown})) {
                case ItemKind::Integer:
                    op = LoadOp::SkipInteger;
                    break;
                case ItemKind::Boolean:
                    op = LoadOp::SkipBoolean;
                    break;
                case ItemKind::Float:
                    op = LoadOp::SkipFloat;
                    break;
                case ItemKind::String:
                    op = LoadOp::SkipString;
                    break;
                }
            }
            plan[i] = {op, nullptr};
            continue;
        }
        TField& f = table.Fields(static_cast<size_t>(entry));
        LoadOp op;
        switch (f.DataType) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
            op = LoadOp::Integer;
            break;
        case ftAutoInc:
            op = LoadOp::AutoInc;
            break;
        case ftBoolean:
            op = LoadOp::Boolean;
            break;
        case ftFloat:
        case ftLargeint:
            op = LoadOp::Float;
            break;
        case ftCurrency:
        case ftBCD:
            op = LoadOp::Money;
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
            op = LoadOp::DateTime;
            break;
        case ftWideString:
            op = LoadOp::Wide;
            break;
        default:
            op = LoadOp::Bytes;
            break;
        }
        plan[i] = {op, &f};
    }

    const bool hasStatus = streamVersion_ >= 230;
    const bool hasNullFlags = streamVersion_ >= 249;
    std::string text;

    auto readVersion = [&](bool first) {
        if (hasStatus)
            table.setActiveStatus(r.ReadInteger());
        uint8_t* rec = const_cast<uint8_t*>(table.activeRecord());
        for (size_t i = 0; i < plan.size(); ++i) {
            const EntryPlan& e = plan[i];
            const bool isNull = hasNullFlags && r.ReadBoolean();
            if (!e.field) {
                if (isNull)
                    continue;
                switch (e.op) {
                case LoadOp::SkipInteger:
                    (void)r.ReadInteger();
                    break;
                case LoadOp::SkipBoolean:
                    (void)r.ReadBoolean();
                    break;
                case LoadOp::SkipFloat:
                    (void)r.ReadFloat();
                    break;
                case LoadOp::SkipString:
                    r.SkipString();
                    break;
                default:
                    r.SkipItem();
                    break;
                }
                continue;
            }
            TField& f = *e.field;
            uint8_t* slot = rec + f.offset_;
            if (isNull) {
                slot[0] = 0;
            } else {
                switch (e.op) {
                case LoadOp::Float: {
                    const double v = r.ReadFloat();
                    if (f.storage_ == TValueStorage::Double) {
                        std::memcpy(slot + 1, &v, sizeof v);
                        slot[0] = 1;
                    } else {
                        table.SetValueAsFloat(f, v); // ftLargeint rounds to the nearest integer
                    }
                    break;
                }
                case LoadOp::DateTime: {
                    const double v = r.ReadFloat();
                    if (v == 0.0) {
                        slot[0] = 0;
                    } else {
                        std::memcpy(slot + 1, &v, sizeof v);
                        slot[0] = 1;
                    }
                    break;
                }
                case LoadOp::Money:
                    table.SetValueAsScaledMoney(f, r.ReadScaledMoney());
                    break;
                case LoadOp::Integer:
                case LoadOp::AutoInc:
                    table.SetValueAsInteger(f, r.ReadInteger());
                    break;
                case LoadOp::Boolean:
                    table.SetValueAsBoolean(f, r.ReadBoolean());
                    break;
                case LoadOp::Wide:
                    r.ReadAnsi(text);
                    // The 8-bit text holds UTF-8; malformed bytes decode to U+FFFD.
                    if (codepage::IsValidUtf8(text))
                        table.storeBytes(slot, text);
                    else
                        table.storeBytes(slot, codepage::Utf16ToUtf8(codepage::Utf8ToUtf16(text)));
                    break;
                default:
                    r.ReadAnsi(text);
                    table.storeBytes(slot, text);
                    break;
                }
            }
            if (first && table.OnLoadField)
                table.OnLoadField(table, static_cast<int>(i), table.Fields(i));
        }
    };

    // The common shape of a data file (only float fields, null flags, one version per record) is read
    // straight from the buffer; anything else in a record falls back to the item reader.
    bool allFloats = hasNullFlags && hasStatus && !table.OnLoadField;
    for (const EntryPlan& e : plan)
        allFloats =
            allFloats && e.field && e.op == LoadOp::Float && e.field->storage_ == TValueStorage::Double;
    bool needsClear = false;
    for (const EntryPlan& e : plan)
        needsClear = needsClear || !e.field || e.field->storage_ == TValueStorage::Bytes ||
                     e.field->storage_ == TValueStorage::Wide;
    const size_t fastBytes = 3 + 12 * plan.size() + 1; // list start, status, entries, list end
    std::vector<uint32_t> offsets;
    for (const EntryPlan& e : plan)
        offsets.push_back(e.field ? e.field->offset_ : 0);
    // Returns the bytes the record took, or 0 when it is not of the simple shape.
    auto readFast = [&](const uint8_t* p, uint8_t* rec) -> size_t {
        const uint8_t* start = p;
        if (p[0] != detail::tagList || p[1] != detail::tagInt8)
            return 0;
        rec[0] = p[2]; // the status, as the record header holds it
        p += 3;
        for (uint32_t off : offsets) {
            uint8_t* slot = rec + off;
            if (*p++ == detail::tagTrue) {
                slot[0] = 0;
                continue;
            }
            if (*p != detail::tagExtended)
                return 0;
            const double v = detail::ExtendedToDoubleFast(p + 1);
            std::memcpy(slot + 1, &v, sizeof v);
            slot[0] = 1;
            p += 11;
        }
        if (*p != detail::tagNull)
            return 0;
        return static_cast<size_t>(p + 1 - start);
    };

    try {
        r.ReadListBegin();
        for (;;) {
            if (allFloats && !table.OnLoadRecord) {
                // Whole records straight from the buffer for as long as they are of the simple shape.
                for (;;) {
                    // A record due for a progress report goes the ordinary way, which reports first.
                    if (table.OnProgress && (recordCounter_ + 1) % 100 == 0)
                        break;
                    const uint8_t* window = r.Window(fastBytes);
                    if (!window || window[0] != detail::tagList)
                        break;
                    table.prepareRecordSlot();
                    uint8_t* rec = table.data_ + table.count_ * table.stride_;
                    const size_t used = readFast(window, rec);
                    if (!used)
                        break;
                    r.Skip(used);
                    rec[1] = 0; // flags (record header offset 1)
                    table.commitLoadRecord();
                    ++recordCounter_;
                }
            }
            if (r.EndOfList())
                break;
            if (++recordCounter_ % 100 == 0 && table.OnProgress) {
                const int64_t pos = r.Position();
                table.ReportProgress(streamSize_ > 0 ? static_cast<int>(pos * 100 / streamSize_) : 0,
                                     mtpcLoad);
            }
            table.newLoadRecord(needsClear);
            if (hasStatus)
                r.ReadListBegin();
            readVersion(true);
            if (hasStatus) {
                while (!r.EndOfList()) {
                    table.newOlderVersion();
                    readVersion(false);
                }
                r.ReadListEnd();
            }
            table.loadTarget_ = 1;
            bool accept = true;
            if (table.OnLoadRecord)
                table.OnLoadRecord(table, accept);
            table.loadTarget_ = 1;
            if (accept)
                table.commitLoadRecord();
            else
                table.discardLoadRecord();
        }
        r.ReadListEnd();
    } catch (...) {
        // The record being read is not kept.
        table.discardLoadRecord();
        table.loadTarget_ = 0;
        throw;
    }
    table.loadTarget_ = 0;
}

// ---------------------------------------------------------------- saving

void TCustomBinaryStreamFormat::BeginSave(TCustomMemTable& table) {
    TCustomStreamFormat::BeginSave(table);
    writer_ = std::make_unique<TItemWriter>(*workStream_, static_cast<size_t>(BufferSize()));
    writer_->WriteBytes("TPF0", 4);
    writer_->WriteInteger(251);
}

void TCustomBinaryStreamFormat::EndSave(TCustomMemTable& table) {
    std::exception_ptr failure;
    try {
        if (writer_)
            writer_->Flush();
    } catch (...) {
        failure = std::current_exception();
    }
    writer_.reset();
    TCustomStreamFormat::EndSave(table);
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomBinaryStreamFormat::WriteDefinitions(TCustomMemTable& table) {
    TItemWriter& w = *writer_;
    w.WriteListBegin();
    if (Flags.Has(sfSaveDef)) {
        for (size_t i = 0; i < table.FieldCount(); ++i) {
            if (saveFieldMap_[i] < 0)
                continue;
            const TField& f = table.Fields(i);
            w.WriteText(f.FieldName);
            w.WriteText(FieldTypeName(f.DataType));
            w.WriteInteger(f.Size);
            w.WriteText(f.DisplayName());
            w.WriteText(f.EditMask);
            w.WriteInteger(f.EffectiveDisplayWidth());
            w.WriteBoolean(f.Required);
            w.WriteBoolean(f.ReadOnly);
            w.WriteText(Flags.Has(sfSaveFieldKind) ? FieldKindName(f.FieldKind) : std::string_view("Data"));
            w.WriteText(f.DefaultExpression);
        }
    }
    w.WriteListEnd();
    w.WriteListBegin();
    if (Flags.Has(sfSaveIndexDef)) {
        for (const TIndexDef& d : table.indexDefs_) {
            w.WriteText(d.Name);
            w.WriteText(d.Fields);
            w.WriteText(d.DisplayName());
            w.WriteBoolean(d.Options & ixDescending);
            w.WriteBoolean(d.Options & ixCaseInsensitive);
            w.WriteBoolean(d.Options & ixNonMaintained);
            w.WriteBoolean(d.Options & ixUnique);
        }
    }
    w.WriteListEnd();
}

void TCustomBinaryStreamFormat::writeRecordVersion(TCustomMemTable& table, const uint8_t* rec, bool current) {
    TItemWriter& w = *writer_;
    w.WriteInteger(rec[kStatusOffset]);
    for (size_t i = 0; i < table.FieldCount(); ++i) {
        if (saveFieldMap_[i] < 0)
            continue;
        TField& f = table.Fields(i);
        if (current && table.OnSaveField)
            table.OnSaveField(table, static_cast<int>(i), f);
        const uint8_t* slot = rec + f.offset_;
        const bool isNull = !slot[0];
        w.WriteBoolean(isNull);
        if (isNull)
            continue;
        const uint8_t* v = slot + 1;
        switch (f.storage_) {
        case TValueStorage::Int32:
            w.WriteInteger(load<int32_t>(v));
            break;
        case TValueStorage::Int16:
            w.WriteInteger(load<int16_t>(v));
            break;
        case TValueStorage::Word:
            w.WriteInteger(load<uint16_t>(v));
            break;
        case TValueStorage::Bool:
            w.WriteBoolean(v[0] != 0);
            break;
        case TValueStorage::Double:
            w.WriteFloat(load<double>(v));
            break;
        case TValueStorage::Int64:
            w.WriteFloat(static_cast<double>(load<int64_t>(v)));
            break;
        case TValueStorage::Money:
            w.WriteScaledMoney(load<int64_t>(v));
            break;
        case TValueStorage::Wide:
            // UTF-8 bytes written as if they were 8-bit text: non-ASCII ends up encoded twice.
        case TValueStorage::Bytes:
            w.WriteAnsi(table.slotBytes(slot));
            break;
        case TValueStorage::None:
            w.WriteAnsi({});
            break;
        }
    }
}

void TCustomBinaryStreamFormat::WriteRecords(TCustomMemTable& table) {
    TItemWriter& w = *writer_;
    if (Flags.Has(sfSaveDataTypeHeader)) {
        w.WriteListBegin();
        int saved = 0;
        for (int e : saveFieldMap_)
            saved += e >= 0;
        w.WriteInteger(saved);
        for (size_t i = 0; i < table.FieldCount(); ++i)
            if (saveFieldMap_[i] >= 0)
                w.WriteInteger(table.Fields(i).DataType);
        w.WriteListEnd();
    }
    table.savedRecordCount_ = 0;
    table.savedCompletely_ = true;
    w.WriteListBegin();
    // No index is ever selected, so the table's current order is its row order in both cases.
    const size_t n = table.count_;
    for (size_t p = 0; p < n; ++p) {
        if (table.SaveLimit > 0 && table.savedRecordCount_ >= table.SaveLimit) {
            table.savedCompletely_ = false;
            break;
        }
        if (p % 100 == 0)
            table.ReportProgress(static_cast<int>(p * 100 / n), mtpcSave);
        const uint8_t* rec = table.recordAt(p);
        // Typed access in the save hooks works on the record being written.
        const int64_t savedRow = table.currentRow_;
        const bool visibleRec = rec[kStatusOffset] != rsDeleted;
        if (visibleRec && (table.OnSaveRecord || table.OnSaveField)) {
            if (table.deletedCount_) {
                auto it =
                    std::lower_bound(table.visible_.begin(), table.visible_.end(), static_cast<uint32_t>(p));
                table.currentRow_ = it - table.visible_.begin();
            } else {
                table.currentRow_ = static_cast<int64_t>(p);
            }
        }
        struct RestoreRow {
            TCustomMemTable& t;
            int64_t row;
            ~RestoreRow() { t.currentRow_ = row; }
        } restoreRow{table, savedRow};
        bool accept = true;
        if (table.OnSaveRecord)
            table.OnSaveRecord(table, accept);
        if (!accept)
            continue;
        const int status = rec[kStatusOffset];
        if (!Flags.Has(sfSaveData) && status == rsUnmodified)
            continue;
        if (!Flags.Has(sfSaveDontFilterDeltas) && status == rsDeleted) {
            uint32_t link = table.olderLink(TCustomMemTable::recordKey(p));
            int oldest = status;
            while (link) {
                oldest = table.versions_[(link - 1) * table.stride_ + kStatusOffset];
                link = table.olderLink(TCustomMemTable::versionKey(link - 1));
            }
            if (oldest == rsInserted)
                continue;
        }
        w.WriteListBegin();
        writeRecordVersion(table, rec, true);
        if (Flags.Has(sfSaveDeltas)) {
            uint32_t link = table.olderLink(TCustomMemTable::recordKey(p));
            while (link) {
                writeRecordVersion(table, table.versions_.data() + (link - 1) * table.stride_, false);
                link = table.olderLink(TCustomMemTable::versionKey(link - 1));
            }
        }
        w.WriteListEnd();
        ++table.savedRecordCount_;
    }
    w.WriteListEnd();
}
