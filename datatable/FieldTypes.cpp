/*
 * Maps field types and kinds to their stream names, open permission and record sizes through two
 * constant tables indexed by ordinal, so each entry's position in kTypes must equal its TFieldType
 * value. Lookups by ordinal fall back to the first entry's name when the ordinal is out of range.
 * Lookups by name scan linearly and take the first exact match.
 */
#include "FieldTypes.h"

#include <array>

namespace {

struct TypeInfo {
    std::string_view name;
    bool allowed;
    // Every -1 entry (String, Bytes, VarBytes, FixedChar, WideString) has its own case in
    // FieldTypeRecordSize, so -1 is never returned.
    int recordSize; // -1: Size + extra given below
};

// Variable-length values count their 4-byte reference to the separate block.
constexpr std::array<TypeInfo, FieldTypeCount> kTypes = {{
    {"Unknown", false, 0},      {"String", true, -1},      {"SmallInt", true, 2},  {"Integer", true, 4},
    {"Word", true, 2},          {"Boolean", true, 2},      {"Float", true, 8},     {"Currency", true, 8},
    {"BCD", true, 34},          {"Date", true, 4},         {"Time", true, 4},      {"DateTime", true, 8},
    {"Bytes", true, -1},        {"VarBytes", true, -1},    {"AutoInc", true, 4},   {"Blob", true, 4},
    {"Memo", true, 4},          {"Graphic", true, 4},      {"FmtMemo", true, 4},   {"ParadoxOle", true, 4},
    {"dBaseOle", true, 4},      {"TypedBinary", true, 4},  {"Cursor", false, 0},   {"FixedChar", true, -1},
    {"WideString", true, -1},   {"LargeInt", true, 8},     {"ADT", true, 0},       {"Array", true, 0},
    {"Reference", false, 0},    {"DataSet", false, 0},     {"HugeBlob", true, 4},  {"HugeClob", true, 4},
    {"Variant", false, 0},      {"Interface", false, 0},   {"Dispatch", false, 0}, {"Guid", true, 39},
    {"SQLTimeStamp", true, 16}, {"FMTBcdField", true, 34},
}};

// Indexed by TFieldKind, so the order must follow that enum.
constexpr std::array<std::string_view, 5> kKinds = {"Data", "Calculated", "Lookup", "InternalCalc",
                                                    "Aggregate"};

} // namespace

std::string_view FieldTypeName(TFieldType type) {
    // An ordinal of 38 or more reads as "Unknown" instead of indexing past the table.
    return type < FieldTypeCount ? kTypes[type].name : std::string_view("Unknown");
}

// On no match, type is left as the caller set it.
bool FieldTypeFromName(std::string_view name, TFieldType& type) {
    for (int i = 0; i < FieldTypeCount; ++i)
        if (kTypes[i].name == name) {
            type = static_cast<TFieldType>(i);
            return true;
        }
    return false;
}

bool IsFieldTypeAllowed(TFieldType type) {
    return type < FieldTypeCount && kTypes[type].allowed;
}

bool IsBlobType(TFieldType type) {
    // ftBlob through ftTypedBinary are contiguous ordinals, so one range test covers them.
    return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

int FieldTypeRecordSize(TFieldType type, int size) {
    // This guard comes before the switch so that kTypes is never indexed out of range.
    if (type >= FieldTypeCount)
        return 0;
    switch (type) {
    // Size plus one byte, e.g. a String of size 20 takes 21 bytes; a WideString of size 10 takes
    // 10 * 2 + 4 = 24.
    case ftString:
    case ftFixedChar:
        return size + 1;
    case ftBytes:
        return size;
    case ftVarBytes:
        return size + 2;
    case ftWideString:
        return size * 2 + 4;
    default:
        return kTypes[type].recordSize;
    }
}

std::string_view FieldKindName(TFieldKind kind) {
    // An unknown kind prints as "Data", matching FieldKindFromName's fallback.
    return kind < kKinds.size() ? kKinds[kind] : kKinds[0];
}

TFieldKind FieldKindFromName(std::string_view name) {
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i] == name)
            return static_cast<TFieldKind>(i);
    return fkData;
}
