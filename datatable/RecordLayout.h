// The bytes of one record in the memory table's record block: the one place that knows them.
//
// A record is a two-byte header (status, flags), then per field a slot: a one-byte null indicator
// (0 = null) followed by the value as the field's storage holds it (unaligned). A record's RecordId
// and UniqueRecordId are its position in the record list (both counters start at 0 when the table is
// emptied and advance with every record added, and records only leave the list all at once), so they
// take no room; older versions are rare and are linked from a side table of the table.
#pragma once

#include "Field.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

enum TRecordStatus : uint8_t { rsUnmodified = 0, rsModified = 1, rsInserted = 2, rsDeleted = 3 };

namespace record {

inline constexpr size_t kStatusOffset = 0;
inline constexpr size_t kFlagsOffset = 1;
inline constexpr size_t kHeaderSize = 2;
// Flag bit: the record has been added to the table's record list.
inline constexpr uint8_t kInTableFlag = 1;

inline uint8_t Status(const uint8_t* rec) {
    return rec[kStatusOffset];
}
inline void SetStatus(uint8_t* rec, uint8_t status) {
    rec[kStatusOffset] = status;
}
inline bool IsDeleted(const uint8_t* rec) {
    return rec[kStatusOffset] == rsDeleted;
}
inline bool IsInTable(const uint8_t* rec) {
    return rec[kFlagsOffset] & kInTableFlag;
}
inline void MarkInTable(uint8_t* rec) {
    rec[kFlagsOffset] |= kInTableFlag;
}
// A fresh header: status unchanged, not in the table.
inline void ResetHeader(uint8_t* rec, uint8_t status = rsUnmodified) {
    rec[kStatusOffset] = status;
    rec[kFlagsOffset] = 0;
}

// ---- slots (a null indicator, then the value)

inline bool HasValue(const uint8_t* slot) {
    return slot[0] != 0;
}
inline void SetNull(uint8_t* slot) {
    slot[0] = 0;
}
template <class T>
T Value(const uint8_t* slot) {
    T v;
    std::memcpy(&v, slot + 1, sizeof v);
    return v;
}
// Stores the value and marks the slot as holding one.
template <class T>
void SetValue(uint8_t* slot, T v) {
    std::memcpy(slot + 1, &v, sizeof v);
    slot[0] = 1;
}
// A slot of Double storage; null reads as 0.
inline double DoubleOrZero(const uint8_t* slot) {
    return HasValue(slot) ? Value<double>(slot) : 0.0;
}

// ---- storage kinds

// One storage kind at compile time: its value's C++ type and the bytes the value takes in a slot.
// Text and byte values (Bytes, Wide) are a 32-bit reference into the table's side pool (0 = none).
template <TValueStorage S, class V>
struct TStorageKind {
    static constexpr TValueStorage Kind = S;
    using ValueType = V;
    static constexpr size_t Size = sizeof(V);
    static constexpr bool IsText = S == TValueStorage::Bytes || S == TValueStorage::Wide;
    static constexpr bool IsInteger = S == TValueStorage::Int64 || S == TValueStorage::Int32 ||
                                      S == TValueStorage::Int16 || S == TValueStorage::Word;
};
struct TNoValue {
    static constexpr TValueStorage Kind = TValueStorage::None;
    static constexpr size_t Size = 0;
    static constexpr bool IsText = false;
    static constexpr bool IsInteger = false;
};

// Calls visit with the TStorageKind of s: the one switch over storage kinds, so that every typed
// conversion is written once per kind of value rather than once per operation.
template <class Visitor>
decltype(auto) VisitStorage(TValueStorage s, Visitor&& visit) {
    switch (s) {
    case TValueStorage::Double:
        return visit(TStorageKind<TValueStorage::Double, double>{});
    case TValueStorage::Money: // scaled by 10000
        return visit(TStorageKind<TValueStorage::Money, int64_t>{});
    case TValueStorage::Int64:
        return visit(TStorageKind<TValueStorage::Int64, int64_t>{});
    case TValueStorage::Int32:
        return visit(TStorageKind<TValueStorage::Int32, int32_t>{});
    case TValueStorage::Int16:
        return visit(TStorageKind<TValueStorage::Int16, int16_t>{});
    case TValueStorage::Word:
        return visit(TStorageKind<TValueStorage::Word, uint16_t>{});
    case TValueStorage::Bool:
        return visit(TStorageKind<TValueStorage::Bool, uint8_t>{});
    case TValueStorage::Bytes:
        return visit(TStorageKind<TValueStorage::Bytes, uint32_t>{});
    case TValueStorage::Wide:
        return visit(TStorageKind<TValueStorage::Wide, uint32_t>{});
    case TValueStorage::None:
        break;
    }
    return visit(TNoValue{});
}

inline size_t StorageSize(TValueStorage s) {
    return VisitStorage(s, [](auto kind) { return decltype(kind)::Size; });
}

} // namespace record
