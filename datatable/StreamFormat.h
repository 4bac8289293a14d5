// Stream formats: how a memory table is loaded from and saved to a stream. The table drives the
// steps (BeginLoad, RunLoad, EndLoad; BeginSave, RunSave, EndSave); a format fills them in.
#pragma once

#include "MemTable.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

enum TStreamFlag : uint8_t {
    sfSaveData,
    sfLoadData,
    sfSaveCalculated,
    sfLoadCalculated,
    sfSaveLookup,
    sfLoadLookup,
    sfSaveNonVisible,
    sfLoadNonVisible,
    sfSaveBlobs,
    sfLoadBlobs,
    sfSaveDef,
    sfLoadDef,
    sfAutoLayoutDef,
    sfSaveIndexDef,
    sfLoadIndexDef,
    sfSaveFiltered,
    sfSaveIgnoreRange,
    sfSaveIgnoreMasterDetail,
    sfSaveDeltas,
    sfLoadDeltas,
    sfSaveDontFilterDeltas,
    sfSaveAppend,
    sfSaveInsert,
    sfSaveFieldKind,
    sfLoadFieldKind,
    sfLoadFromStart,
    sfSaveUsingIndex,
    sfSaveDataTypeHeader,
    sfLoadDataTypeHeader,
};

class TStreamFlags {
public:
    TStreamFlags() = default;
    TStreamFlags(std::initializer_list<TStreamFlag> flags) {
        for (auto f : flags)
            bits_ |= 1u << f;
    }
    bool Has(TStreamFlag f) const { return (bits_ >> f) & 1u; }
    void Include(TStreamFlag f) { bits_ |= 1u << f; }
    void Exclude(TStreamFlag f) { bits_ &= ~(1u << f); }
    void Set(TStreamFlag f, bool on) { on ? Include(f) : Exclude(f); }
    bool operator==(const TStreamFlags&) const = default;

private:
    uint32_t bits_ = 0;
};

// The flags a format has when created.
TStreamFlags DefaultStreamFlags();

using TStreamFormatEvent = std::function<void(TCustomMemTable& table)>;
using TStreamCompressEvent = std::function<void(TCustomMemTable& table, TStream& from, TStream& to)>;

class TCustomStreamFormat {
public:
    TCustomStreamFormat();
    virtual ~TCustomStreamFormat();

    TStreamFlags Flags = DefaultStreamFlags();
    TStreamFormatEvent OnBeforeLoad, OnAfterLoad, OnBeforeSave, OnAfterSave;
    // (table, source stream, memory stream to fill)
    TStreamCompressEvent OnDeCompress;
    // (table, memory stream written, destination stream)
    TStreamCompressEvent OnCompress;

    virtual std::string Version() const { return "1.00"; }
    int BufferSize() const { return bufferSize_; }
    // Values below 16384 are raised to 16384.
    void SetBufferSize(int size) { bufferSize_ = size < 16384 ? 16384 : size; }

    // The stream's version as read by the last load (100 to 251).
    int StreamVersion() const { return streamVersion_; }
    // Per table field: the index it loads into, or -1 to skip.
    const std::vector<int>& LoadFieldMap() const { return loadFieldMap_; }
    // Per table field: its own index when saved, or -1.
    const std::vector<int>& SaveFieldMap() const { return saveFieldMap_; }
    const std::vector<uint8_t>& DataTypeHeader() const { return dataTypeHeader_; }

    // The steps, as the table calls them.
    virtual void BeginLoad(TCustomMemTable& table);
    virtual void RunLoad(TCustomMemTable& table);
    virtual void EndLoad(TCustomMemTable& table);
    virtual void BeginSave(TCustomMemTable& table);
    virtual void RunSave(TCustomMemTable& table);
    virtual void EndSave(TCustomMemTable& table);

protected:
    friend class TCustomMemTable;

    virtual void SelectSaveFields(TCustomMemTable& table);
    virtual void WriteDefinitions(TCustomMemTable&) {}
    virtual void WriteRecords(TCustomMemTable&) {}
    virtual void ReadDefinitions(TCustomMemTable&) {}
    virtual void ReadRecords(TCustomMemTable&) {}
    virtual std::vector<std::string> ListLoadFieldIds(TCustomMemTable& table);
    void MapLoadFields(TCustomMemTable& table);
    virtual void MapLoadField(TCustomMemTable& table, size_t index, int& entry);

    TStream* sourceStream_ = nullptr;
    TStream* workStream_ = nullptr;
    std::unique_ptr<TMemoryStream> ownWork_;
    int streamVersion_ = 0;
    int64_t streamSize_ = 0;
    int64_t recordCounter_ = 0;
    std::vector<int> loadFieldMap_;
    std::vector<int> saveFieldMap_;
    std::vector<uint8_t> dataTypeHeader_;
    bool hasDataTypeHeader_ = false;
    bool indexDefsApplied_ = false;
    TStream* destination_ = nullptr;

private:
    int bufferSize_ = 16384;
};
