// Field objects, field definitions and index definitions of the memory table.
#pragma once

#include "FieldTypes.h"

#include <cstdint>
#include <string>

class TCustomMemTable;

// How a field's value is held in a record; decides the typed conversions.
enum class TValueStorage : uint8_t {
    None,   // no value (ADT/Array parents would carry child fields; types that hold nothing)
    Double, // ftFloat, ftDate, ftTime, ftDateTime
    Money,  // ftCurrency, ftBCD: a 64-bit integer scaled by 10000
    Int64,  // ftLargeint
    Int32,  // ftInteger, ftAutoInc
    Int16,  // ftSmallint
    Word,   // ftWord
    Bool,   // ftBoolean
    Bytes,  // 8-bit text and byte strings, held by reference in a separate block
    Wide,   // ftWideString: UTF-8 held by reference in a separate block
};

class TField {
public:
    std::string FieldName;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    TFieldKind FieldKind = fkData;
    std::string DisplayLabel;
    std::string EditMask;
    int DisplayWidth = 0; // 0: the type's default width
    bool Required = false;
    bool ReadOnly = false;
    bool Visible = true;
    std::string DefaultExpression;

    // Position + 1 in the table's field list.
    int FieldNo() const { return index_ + 1; }
    int Index() const { return index_; }
    // DisplayLabel when set, else FieldName.
    const std::string& DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
    // DisplayWidth when set, else the default width of the field's type and size.
    int EffectiveDisplayWidth() const;
    TValueStorage Storage() const { return storage_; }
    // Where the field's slot starts within a record of its open table (RecordLayout.h).
    uint32_t SlotOffset() const { return offset_; }

private:
    friend class TCustomMemTable;
    int index_ = -1;
    TValueStorage storage_ = TValueStorage::None;
    uint32_t offset_ = 0; // offset of the null indicator within a record; the value follows it
};

struct TFieldDef {
    std::string Name;
    TFieldType DataType = ftUnknown;
    int Size = 0;
    bool Required = false;
    bool ReadOnly = false;     // the read-only attribute
    bool InternalCalc = false; // the internal-calculation flag
};

enum TIndexOption : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
    ixDescending = 4,
    ixCaseInsensitive = 8,
    ixExpression = 16,
    ixNonMaintained = 32,
};

struct TIndexDef {
    std::string Name;
    std::string Fields; // field names separated by ";"
    unsigned Options = 0;
    // The display name: the name, or "<Primary>" for an unnamed primary index.
    std::string DisplayName() const {
        return (Name.empty() && (Options & ixPrimary)) ? std::string("<Primary>") : Name;
    }
};
