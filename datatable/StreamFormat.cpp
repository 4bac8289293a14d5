/*
 * Implements the steps every format shares. The Begin steps pick the work stream, which is the
 * caller's stream or a memory stream for the compress and decompress events, and compute the field
 * maps. The Run steps call the virtual read and write hooks that a format overrides. The End steps
 * release the memory stream even on exceptions. On save, a compress failure is rethrown only after
 * the table has finished its save.
 */
#include "StreamFormat.h"

#include <exception>

// Left out by default: calculated and lookup fields, deltas, append and insert, auto layout, and
// loading field kinds.
TStreamFlags DefaultStreamFlags() {
    return {sfSaveData,
            sfLoadData,
            sfSaveNonVisible,
            sfLoadNonVisible,
            sfSaveBlobs,
            sfLoadBlobs,
            sfSaveDef,
            sfLoadDef,
            sfSaveIndexDef,
            sfLoadIndexDef,
            sfSaveFiltered,
            sfSaveIgnoreRange,
            sfSaveIgnoreMasterDetail,
            sfSaveFieldKind,
            sfLoadFromStart,
            sfSaveUsingIndex,
            sfSaveDataTypeHeader,
            sfLoadDataTypeHeader};
}

TCustomStreamFormat::TCustomStreamFormat() = default;
TCustomStreamFormat::~TCustomStreamFormat() = default;

void TCustomStreamFormat::BeginLoad(TCustomMemTable& table) {
    table.beginLoad();
    // With OnDeCompress the whole source is decompressed into memory first, and that copy is read
    // from its start. sfLoadFromStart then rewinds the source, not the copy.
    if (OnDeCompress) {
        ownWork_ = std::make_unique<TMemoryStream>();
        if (Flags.Has(sfLoadFromStart))
            sourceStream_->SetPosition(0);
        OnDeCompress(table, *sourceStream_, *ownWork_);
        ownWork_->SetPosition(0);
        workStream_ = ownWork_.get();
    } else {
        workStream_ = sourceStream_;
        if (Flags.Has(sfLoadFromStart))
            workStream_->SetPosition(0);
    }
    // The map is built against the current fields here and again in RunLoad once definitions have
    // been read.
    MapLoadFields(table);
    // When decompressing, this is the decompressed size, not the source's.
    streamSize_ = workStream_->Size();
    recordCounter_ = 0;
    indexDefsApplied_ = false;
}

void TCustomStreamFormat::RunLoad(TCustomMemTable& table) {
    if (OnBeforeLoad)
        OnBeforeLoad(table);
    ReadDefinitions(table);
    MapLoadFields(table);
    // With the base ListLoadFieldIds the map has one entry per table field, so it is empty exactly
    // when the table has no fields.
    if (loadFieldMap_.empty())
        throw EMemTableError("Couldnt determine field count for load.");
    ReadRecords(table);
    if (OnAfterLoad)
        OnAfterLoad(table);
}

void TCustomStreamFormat::EndLoad(TCustomMemTable& table) {
    table.accessTarget_ = TCustomMemTable::TAccessTarget::CurrentRecord;
    // The guard frees the memory stream even when endLoad throws.
    struct FreeWork {
        TCustomStreamFormat* f;
        ~FreeWork() { f->ownWork_.reset(); }
    } freeWork{this};
    table.endLoad(); // restores the table and positions it (RestorePosition, RefreshTable)
}

std::vector<std::string> TCustomStreamFormat::ListLoadFieldIds(TCustomMemTable& table) {
    std::vector<std::string> ids;
    ids.reserve(table.FieldCount());
    for (size_t i = 0; i < table.FieldCount(); ++i)
        ids.push_back(table.Fields(i).DisplayName());
    return ids;
}

// The base leaves entry at -1, so every field is skipped unless a format overrides this.
void TCustomStreamFormat::MapLoadField(TCustomMemTable&, size_t, int&) {}

void TCustomStreamFormat::MapLoadFields(TCustomMemTable& table) {
    const auto ids = ListLoadFieldIds(table);
    loadFieldMap_.assign(ids.size(), -1);
    for (size_t i = 0; i < ids.size(); ++i) {
        int entry = -1;
        MapLoadField(table, i, entry);
        const TField& f = table.Fields(i);
        bool skip = false;
        // The field kind gives the first verdict. The blob and visibility checks below can only
        // add skips, and aggregates never load.
        switch (f.FieldKind) {
        case fkData:
        case fkInternalCalc:
            skip = !Flags.Has(sfLoadData);
            break;
        case fkCalculated:
            skip = !Flags.Has(sfLoadCalculated);
            break;
        case fkLookup:
            skip = !Flags.Has(sfLoadLookup);
            break;
        case fkAggregate:
            skip = true;
            break;
        }
        if (IsBlobType(f.DataType) && !Flags.Has(sfLoadBlobs))
            skip = true;
        if (!f.Visible && !Flags.Has(sfLoadNonVisible))
            skip = true;
        loadFieldMap_[i] = skip ? -1 : entry;
    }
}

void TCustomStreamFormat::SelectSaveFields(TCustomMemTable& table) {
    saveFieldMap_.assign(table.FieldCount(), -1);
    for (size_t i = 0; i < table.FieldCount(); ++i) {
        const TField& f = table.Fields(i);
        int entry = -1;
        // A blob field is included as soon as sfSaveBlobs is set. The kind switch then only adds
        // to that, apart from aggregates, so a blob data field is saved even without sfSaveData.
        if (IsBlobType(f.DataType)) {
            if (!Flags.Has(sfSaveBlobs)) {
                saveFieldMap_[i] = -1;
                continue;
            }
            entry = static_cast<int>(i);
        }
        switch (f.FieldKind) {
        case fkData:
        case fkInternalCalc:
            if (Flags.Has(sfSaveData))
                entry = static_cast<int>(i);
            break;
        case fkCalculated:
            if (Flags.Has(sfSaveCalculated))
                entry = static_cast<int>(i);
            break;
        case fkLookup:
            if (Flags.Has(sfSaveLookup))
                entry = static_cast<int>(i);
            break;
        case fkAggregate:
            entry = -1;
            break;
        }
        // Visibility is checked last, so a hidden field is dropped whatever its kind or type
        // unless sfSaveNonVisible is set.
        if (!f.Visible && !Flags.Has(sfSaveNonVisible))
            entry = -1;
        saveFieldMap_[i] = entry;
    }
}

void TCustomStreamFormat::BeginSave(TCustomMemTable& table) {
    table.beginSave();
    if (OnCompress) {
        ownWork_ = std::make_unique<TMemoryStream>();
        workStream_ = ownWork_.get();
    } else {
        workStream_ = destination_;
    }
    // Append seeks to the end and insert keeps the current position and contents; otherwise the
    // stream is emptied. With OnCompress these act on the fresh memory stream, not on the
    // destination.
    if (Flags.Has(sfSaveAppend)) {
        workStream_->SetPosition(workStream_->Size());
    } else if (!Flags.Has(sfSaveInsert)) {
        workStream_->SetSize(0);
        workStream_->SetPosition(0);
    }
    SelectSaveFields(table);
}

void TCustomStreamFormat::RunSave(TCustomMemTable& table) {
    if (OnBeforeSave)
        OnBeforeSave(table);
    WriteDefinitions(table);
    WriteRecords(table);
    if (OnAfterSave)
        OnAfterSave(table);
}

void TCustomStreamFormat::EndSave(TCustomMemTable& table) {
    struct FreeWork {
        TCustomStreamFormat* f;
        ~FreeWork() { f->ownWork_.reset(); }
    } freeWork{this};
    std::exception_ptr failure;
    // Any exception from compressing is held so that table.endSave always runs, and it is rethrown
    // afterwards.
    if (OnCompress && ownWork_) {
        try {
            ownWork_->SetPosition(0);
            OnCompress(table, *ownWork_, *destination_);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    table.endSave();
    if (failure)
        std::rethrow_exception(failure);
}
