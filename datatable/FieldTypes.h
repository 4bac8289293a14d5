// Field types and kinds of the memory table, their names in the binary table stream and their sizes.
#pragma once

#include <cstdint>
#include <string_view>

// Ordinals are part of the file format (the data type header stores them): never reorder.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
};
inline constexpr int FieldTypeCount = 38;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

// The type's name as the stream stores it ("Float", "SmallInt", "dBaseOle", ...).
std::string_view FieldTypeName(TFieldType type);
// The first type whose stream name equals name exactly (case counts); false when none does.
bool FieldTypeFromName(std::string_view name, TFieldType& type);
// Whether a table can be opened with a field of this type.
bool IsFieldTypeAllowed(TFieldType type);
// Blob types (held in a separate block of any length): ordinals 15 to 21, 30 and 31.
bool IsBlobType(TFieldType type);
// The number of bytes the value takes in a record after its null indicator, in the table's nominal
// layout (variable-length types count their 4-byte reference). Used for size estimates.
int FieldTypeRecordSize(TFieldType type, int size);

// "Data", "Calculated", "Lookup", "InternalCalc", "Aggregate".
std::string_view FieldKindName(TFieldKind kind);
// Any text other than the five names means fkData.
TFieldKind FieldKindFromName(std::string_view name);
