/*
 * Loads and saves the header and definitions of the binary table stream, and writes its records.
 * Loading runs BeginLoad (reader over the work stream, signature and version check), then
 * ReadDefinitions, then ReadRecords, then EndLoad, which drops the reader. Saving runs BeginSave
 * (signature and version), then WriteDefinitions, then WriteRecords, then EndSave. reader_ and
 * writer_ exist only between the matching Begin and End calls. Every method in between
 * dereferences them.
 */
#include "BinaryStreamFormat.h"

#include "CodePages.h"
#include "ItemReader.h"
#include "StreamVersions.h"

#include <algorithm>
#include <cmath>
#include <exception>

using detail::TItemReader;
using detail::TItemWriter;

TCustomBinaryStreamFormat::TCustomBinaryStreamFormat() = default;
TCustomBinaryStreamFormat::~TCustomBinaryStreamFormat() = default;

// Stream entry i loads into table field i, whatever the names.
void TCustomBinaryStreamFormat::MapLoadField(TCustomMemTable&, size_t index, int& entry) {
    entry = static_cast<int>(index);
}

// ---------------------------------------------------------------- loading

void TCustomBinaryStreamFormat::BeginLoad(TCustomMemTable& table) {
    TCustomStreamFormat::BeginLoad(table);
    // Every read of the load goes through this buffered reader until EndLoad resets it.
    reader_ = std::make_unique<TItemReader>(*workStream_, static_cast<size_t>(BufferSize()));
    char signature[4];
    reader_->ReadBytes(signature, 4);
    if (std::memcmp(signature, "TPF0", 4) != 0)
        throw EReadError("Invalid stream format");
    indexDefsApplied_ = false;
    // The version item is optional. A stream that starts straight with the definition list is
    // recognised by peeking its tag without consuming it, and is given kNoVersionItem for the
    // version checks below.
    streamVersion_ =
        reader_->PeekTag() == detail::tagList ? streamversion::kNoVersionItem : reader_->ReadInteger();
}

void TCustomBinaryStreamFormat::EndLoad(TCustomMemTable& table) {
    reader_.reset(); // puts the work stream back after the last byte read
    TCustomStreamFormat::EndLoad(table);
}

void TCustomBinaryStreamFormat::ReadDefinitions(TCustomMemTable& table) {
    TItemReader& r = *reader_;
    const bool loadDef = Flags.Has(sfLoadDef);
    // Index definitions are loaded only when field definitions are loaded too.
    const bool loadIndexDef = loadDef && Flags.Has(sfLoadIndexDef);
    int defsRead = 0;
    std::exception_ptr failure;
    try {
        r.ReadListBegin();
        bool first = true;
        while (!r.EndOfList()) {
            // Existing field definitions are replaced only when the stream holds at least one, so
            // an empty list keeps the table's fields.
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
            // Every item is read in stream order even when nothing is loaded, to keep the reader
            // aligned. Versions before kFieldKind get kind "Data", and versions before
            // kDefaultExpression an empty expression.
            const std::string kindName =
                streamVersion_ >= streamversion::kFieldKind ? r.ReadText() : std::string("Data");
            const std::string defaultExpression =
                streamVersion_ >= streamversion::kDefaultExpression ? r.ReadText() : std::string();
            TFieldType type;
            // An unknown or disallowed type ends the load by exception. The definitions added
            // before it stay, and the table is still opened below.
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
        if (streamVersion_ >= streamversion::kIndexDefinitions) {
            r.ReadListBegin();
            bool firstIndex = true;
            while (!r.EndOfList()) {
                // The table's indexes are cleared only on the first entry, so an empty index list
                // keeps them. indexDefsApplied_ records that the stream carried index definitions.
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
                    // The loaded index takes its display text as Name, and the stored name is
                    // dropped.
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
    // The flag stays set only when index definitions were actually put into the table.
    if (!loadIndexDef)
        indexDefsApplied_ = false;
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- saving

void TCustomBinaryStreamFormat::BeginSave(TCustomMemTable& table) {
    TCustomStreamFormat::BeginSave(table);
    writer_ = std::make_unique<TItemWriter>(*workStream_, static_cast<size_t>(BufferSize()));
    writer_->WriteBytes("TPF0", 4);
    // Every saved stream carries a version item, so the reader never takes the no-version path for
    // it.
    writer_->WriteInteger(streamversion::kWritten);
}

void TCustomBinaryStreamFormat::EndSave(TCustomMemTable& table) {
    std::exception_ptr failure;
    // A flush failure is held back so that the writer is still dropped and the base EndSave still
    // runs, then rethrown.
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
    // Both lists are always written, even when empty, because the reader expects the field list
    // and then the index list.
    w.WriteListBegin();
    if (Flags.Has(sfSaveDef)) {
        for (size_t i = 0; i < table.FieldCount(); ++i) {
            // A negative saveFieldMap_ entry leaves the field out. The data type header and the
            // records use the same filter, so positions line up.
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

// Writes the status, then for each saved field a null flag followed by the value when not null.
// This is the order readRecordVersion reads with null flags. OnSaveField runs only for the current
// version.
void TCustomBinaryStreamFormat::writeRecordVersion(TCustomMemTable& table, const uint8_t* rec, bool current) {
    TItemWriter& w = *writer_;
    w.WriteInteger(record::Status(rec));
    for (size_t i = 0; i < table.FieldCount(); ++i) {
        if (saveFieldMap_[i] < 0)
            continue;
        TField& f = table.Fields(i);
        if (current && table.OnSaveField)
            table.OnSaveField(table, static_cast<int>(i), f);
        const uint8_t* slot = rec + f.SlotOffset();
        const bool isNull = !record::HasValue(slot);
        w.WriteBoolean(isNull);
        if (isNull)
            continue;
        // Money and Int64 are tested before the general integer case, so their 64-bit values get
        // their own encodings.
        record::VisitStorage(f.Storage(), [&](auto kind) {
            using K = decltype(kind);
            if constexpr (K::Kind == TValueStorage::Double)
                w.WriteFloat(record::Value<double>(slot));
            else if constexpr (K::Kind == TValueStorage::Money)
                w.WriteScaledMoney(record::Value<int64_t>(slot));
            else if constexpr (K::Kind == TValueStorage::Int64) // the format holds large integers as floats
                w.WriteFloat(static_cast<double>(record::Value<int64_t>(slot)));
            else if constexpr (K::IsInteger)
                w.WriteInteger(record::Value<typename K::ValueType>(slot));
            else if constexpr (K::Kind == TValueStorage::Bool)
                w.WriteBoolean(record::Value<uint8_t>(slot) != 0);
            else if constexpr (K::IsText) // UTF-8 of a wide string written as 8-bit text: encoded twice
                w.WriteAnsi(table.slotBytes(slot));
            else
                w.WriteAnsi({});
        });
    }
}

void TCustomBinaryStreamFormat::WriteRecords(TCustomMemTable& table) {
    TItemWriter& w = *writer_;
    if (Flags.Has(sfSaveDataTypeHeader)) {
        w.WriteListBegin();
        int saved = 0;
        // Each field kept (entry of zero or more) adds one to the count.
        for (int e : saveFieldMap_)
            saved += e >= 0;
        w.WriteInteger(saved);
        for (size_t i = 0; i < table.FieldCount(); ++i)
            if (saveFieldMap_[i] >= 0)
                w.WriteInteger(table.Fields(i).DataType);
        w.WriteListEnd();
    }
    // A SaveLimit of zero or less means no limit. With SaveLimit 10 and more than 10 rows, the
    // 11th iteration stops the loop and marks the save incomplete. With exactly 10 rows, the loop
    // ends normally and the save stays complete.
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
        // Reports every 100th row. With p 200 and n 1000 the report is 20 percent; n is never zero
        // here.
        if (p % 100 == 0)
            table.ReportProgress(static_cast<int>(p * 100 / n), mtpcSave);
        const uint8_t* rec = table.recordAt(p);
        // Typed access in the save hooks works on the record being written.
        const int64_t savedRow = table.currentRow_;
        const bool visibleRec = !record::IsDeleted(rec);
        if (visibleRec && (table.OnSaveRecord || table.OnSaveField)) {
            if (table.deletedCount_) {
                // Maps the storage row to its visible row, relying on visible_ being ascending.
                // For example, with visible_ {0,2,5}, p 5 gives row 2.
                auto it =
                    std::lower_bound(table.visible_.begin(), table.visible_.end(), static_cast<uint32_t>(p));
                table.currentRow_ = it - table.visible_.begin();
            } else {
                table.currentRow_ = static_cast<int64_t>(p);
            }
        }
        // Puts currentRow_ back on every exit from the iteration, including continue and
        // exceptions thrown by the hooks.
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
        const int status = record::Status(rec);
        // Without sfSaveData, only changed rows are written.
        if (!Flags.Has(sfSaveData) && status == rsUnmodified)
            continue;
        // Follows the version chain: a link is a one-based index into versions_, and zero ends it.
        // A row that was inserted and then deleted is left out unless sfSaveDontFilterDeltas is
        // set.
        if (!Flags.Has(sfSaveDontFilterDeltas) && status == rsDeleted) {
            uint32_t link = table.olderLink(TCustomMemTable::recordKey(p));
            int oldest = status;
            while (link) {
                oldest = record::Status(table.versions_.data() + (link - 1) * table.stride_);
                link = table.olderLink(TCustomMemTable::versionKey(link - 1));
            }
            if (oldest == rsInserted)
                continue;
        }
        // Each record is its own list, holding the current version and then, with sfSaveDeltas,
        // the older versions in chain order. This is the list the loader reads with
        // newOlderVersion.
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
