/*
 * Keeps a table of typed records in one growable block of fixed-size records. Fields come either
 * from field definitions or from created fields, and Open lays out one slot per field after a
 * record header. Typed getters and setters convert between each field's storage kind and floats,
 * integers, booleans, scaled money, text and bytes. Text values live in a shared string pool that
 * slots refer to, and older versions of a pending record sit in a separate buffer chained through
 * a map. Navigation works on visible rows, which map to physical records through an index once
 * deleted records exist, and load and save run through a stream format bracketed by
 * beginLoad/endLoad or beginSave/endSave, which hold the table lock and suspend view notices
 * between them.
 */
#include "MemTable.h"

#include "BinaryStreamFormat.h"
#include "CodePages.h"
#include "RecordBlock.h"
#include "StreamFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

namespace {

// Upper bound on field definitions and fields; AddFieldDef, CreateField and Open each enforce it.
constexpr size_t kMaxFields = 256;

// Chooses how a field's value is kept in its record slot. Allowed types not listed here fall back
// to pooled bytes, and disallowed ones get None, which the setters ignore and the getters read as
// zero or empty.
TValueStorage storageOf(TFieldType type) {
    switch (type) {
    case ftFloat:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return TValueStorage::Double;
    case ftCurrency:
    case ftBCD:
        return TValueStorage::Money;
    case ftLargeint:
        return TValueStorage::Int64;
    case ftInteger:
    case ftAutoInc:
        return TValueStorage::Int32;
    case ftSmallint:
        return TValueStorage::Int16;
    case ftWord:
        return TValueStorage::Word;
    case ftBoolean:
        return TValueStorage::Bool;
    case ftWideString:
        return TValueStorage::Wide;
    default:
        return IsFieldTypeAllowed(type) ? TValueStorage::Bytes : TValueStorage::None;
    }
}

// Case-insensitive equality, byte by byte, through std::tolower in the current C locale; sizes
// must match first, so "ID" equals "id" but not "id ".
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

// Shortest text that reads back to exactly v, produced by std::to_chars; 64 bytes is ample for any
// double.
std::string shortestDouble(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string moneyText(int64_t scaled) {
    // Exact decimal text of a value scaled by 10000, without trailing zeros.
    bool negative = scaled < 0;
    // Negating in unsigned arithmetic keeps the most negative int64 valid. Example: -12345 gives
    // mag 12345, whole part "1", fraction 2345 and result "-1.2345"; 15000 gives "1" and "5000",
    // trimmed to "1.5".
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string text = std::to_string(mag / 10000);
    unsigned frac = static_cast<unsigned>(mag % 10000);
    if (frac) {
        char digits[5];
        std::snprintf(digits, sizeof digits, "%04u", frac);
        std::string f(digits);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    return negative ? "-" + text : text;
}

// A number in text, leading blanks and a plus sign allowed; EConvertError "'<text>' is not a valid
// <kind> value" otherwise.
template <class T>
T parseNumber(std::string_view text, const char* kind) {
    T v = 0;
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    // Only one plus sign is dropped, because std::from_chars does not accept a leading '+'.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole remainder must be consumed: " 42" gives 42, while "42 ", "" and "   " throw.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw EConvertError("'" + std::string(text) + "' is not a valid " + kind + " value");
    return v;
}

double parseFloat(std::string_view text) {
    return parseNumber<double>(text, "floating point");
}

int64_t parseInteger(std::string_view text) {
    return parseNumber<int64_t>(text, "integer");
}

// Throws error, with cause (when there is one) as its nested exception.
template <class E>
[[noreturn]] void throwWithCause(const E& error, const std::exception_ptr& cause) {
    // Without a cause the error is thrown as is; otherwise the cause is rethrown and caught so
    // std::throw_with_nested attaches it as the nested exception of error.
    if (!cause)
        throw error;
    try {
        std::rethrow_exception(cause);
    } catch (...) {
        std::throw_with_nested(error);
    }
}

} // namespace

// A positive DisplayWidth set on the field wins; otherwise a per-type default applies, and text
// and byte fields use their Size when positive (a ftString of Size 40 gives 40, of Size 0 gives
// 10).
int TField::EffectiveDisplayWidth() const {
    if (DisplayWidth > 0)
        return DisplayWidth;
    switch (DataType) {
    case ftSmallint:
        return 6;
    case ftInteger:
    case ftAutoInc:
        return 11;
    case ftWord:
        return 5;
    case ftBoolean:
        return 5;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftFMTBcd:
        return 10;
    case ftDateTime:
    case ftTimeStamp:
        return 18;
    case ftLargeint:
        return 15;
    case ftGuid:
        return 38;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
        return Size > 0 ? Size : 10;
    default:
        return 10;
    }
}

TCustomMemTable::TCustomMemTable() = default;

TCustomMemTable::~TCustomMemTable() {
    // The block holds capacity_ records of stride_ bytes, so that product is its allocated size.
    detail::FreeBlock(data_, capacity_ * stride_);
}

[[noreturn]] void TCustomMemTable::DatabaseError(const std::string& text) const {
    // Table errors are prefixed with the table's Name when it has one, e.g. "Orders: Record not
    // found".
    throw EDatabaseError(Name.empty() ? text : Name + ": " + text);
}

void TCustomMemTable::CheckActive() const {
    if (!active_)
        DatabaseError("Cannot perform this operation on a closed dataset");
}

// ---- structure ----

void TCustomMemTable::checkFieldName(const std::string& name, const TField* except) const {
    // Names compare case-insensitively; except is skipped so a field can be checked against the
    // others without matching itself.
    if (name.empty())
        DatabaseError("Field name missing");
    for (const auto& f : fields_)
        if (f.get() != except && sameText(f->FieldName, name))
            throw EDatabaseError("A component named " + name + " already exists");
}

void TCustomMemTable::AddFieldDef(const TFieldDef& def) {
    // A duplicate name in any letter case, or a definition beyond kMaxFields, throws and leaves
    // fieldDefs_ unchanged.
    if (def.Name.empty())
        DatabaseError("Field name missing");
    for (const auto& d : fieldDefs_)
        if (sameText(d.Name, def.Name))
            throw EDatabaseError("A component named " + def.Name + " already exists");
    if (fieldDefs_.size() >= kMaxFields)
        throw EMemTableError("Too many fielddefs. Please raise MAX_FIELDS value.");
    fieldDefs_.push_back(def);
}

TField& TCustomMemTable::CreateField(const std::string& name, TFieldType type, int size, TFieldKind kind) {
    // Fields may only change while closed, because the record layout built in Open depends on
    // them.
    if (active_)
        DatabaseError("Cannot perform this operation on an open dataset");
    checkFieldName(name, nullptr);
    if (fields_.size() >= kMaxFields)
        throw EMemTableError("Too many fielddefs. Please raise MAX_FIELDS value.");
    auto f = std::make_unique<TField>();
    f->FieldName = name;
    f->DataType = type;
    f->Size = size;
    f->FieldKind = kind;
    // index_ is the field's position in fields_; the accessors compare fields_[index_] with the
    // field's address to reject a field that is not this table's.
    f->index_ = static_cast<int>(fields_.size());
    fields_.push_back(std::move(f));
    return *fields_.back();
}

void TCustomMemTable::DestroyFields() {
    if (active_)
        DatabaseError("Cannot perform this operation on an open dataset");
    // Definitions in fieldDefs_ are kept, so a later Open with no fields recreates fields from
    // them.
    fields_.clear();
}

TField* TCustomMemTable::LookupField(std::string_view name) {
    for (auto& f : fields_)
        if (sameText(f->FieldName, name))
            return f.get();
    return nullptr;
}

TField& TCustomMemTable::FieldNamed(std::string_view name) {
    if (TField* f = LookupField(name))
        return *f;
    DatabaseError("Field '" + std::string(name) + "' not found");
}

void TCustomMemTable::layoutRecords() {
    // Each field gets one leading presence byte (zero means null) followed by its storage, packed
    // in field order after the record header; stride_ ends up as the full record size. Example: if
    // the first field's storage takes 4 bytes, the second starts at kHeaderSize + 5.
    size_t offset = record::kHeaderSize;
    for (auto& f : fields_) {
        f->storage_ = storageOf(f->DataType);
        f->offset_ = static_cast<uint32_t>(offset);
        offset += 1 + record::StorageSize(f->storage_);
    }
    stride_ = offset;
}

void TCustomMemTable::Open() {
    if (active_)
        return;
    std::lock_guard guard(lock_);
    // Existing fields win: definitions are rebuilt from the data and internal-calculated fields.
    // Only with no fields are fields created from the definitions, which works because active_ is
    // still false here.
    if (!fields_.empty()) {
        fieldDefs_.clear();
        for (const auto& f : fields_)
            if (f->FieldKind == fkData || f->FieldKind == fkInternalCalc)
                fieldDefs_.push_back({f->FieldName, f->DataType, f->Size, f->Required, f->ReadOnly,
                                      f->FieldKind == fkInternalCalc});
    } else {
        for (const auto& d : fieldDefs_) {
            TField& f = CreateField(d.Name, d.DataType, d.Size, d.InternalCalc ? fkInternalCalc : fkData);
            f.Required = d.Required;
            f.ReadOnly = d.ReadOnly;
        }
    }
    if (fieldDefs_.empty())
        throw EMemTableError("There must be at least one field");
    if (fields_.size() > kMaxFields)
        throw EMemTableError("Too many fielddefs. Please raise MAX_FIELDS value.");
    for (const auto& d : fieldDefs_)
        if (!IsFieldTypeAllowed(d.DataType))
            throw EMemTableError("Fielddef " + d.Name + " (" + d.Name + ") Datatype " +
                                 std::to_string(static_cast<int>(d.DataType)) + " not supported.");
    // The layout is computed once the field list is final; the lock taken above is held until this
    // call returns.
    layoutRecords();
    currentRow_ = -1;
    // With no stored records the cursor starts at the end and on no row.
    atEnd_ = count_ == 0;
    active_ = true;
    notifyViews(true);
}

void TCustomMemTable::freeRecords() {
    detail::FreeBlock(data_, capacity_ * stride_);
    data_ = nullptr;
    count_ = capacity_ = 0;
    // Swapping with empty vectors releases their memory, which clear would keep as capacity.
    std::vector<uint8_t>().swap(versions_);
    std::vector<std::string>().swap(pool_);
    std::vector<uint32_t>().swap(visible_);
    indexOrders_.clear();
    older_.clear();
    deletedCount_ = 0;
    prefaulted_ = 0;
    highestAutoInc_ = 0;
    // Bumping the generation makes every mark taken before this point fail IsValidMark.
    ++generation_;
}

void TCustomMemTable::Close() {
    if (!active_)
        return;
    std::lock_guard guard(lock_);
    // Progress is reported at 0 and 100 around freeing the records, under the mtpcEmpty code.
    ReportProgress(0, mtpcEmpty);
    freeRecords();
    ReportProgress(100, mtpcEmpty);
    currentRow_ = -1;
    atEnd_ = true;
    active_ = false;
    notifyViews(true);
}

void TCustomMemTable::RebuildIndexes() {
    // One order per index definition, in the same position; each stays empty while the table is
    // closed.
    indexOrders_.assign(indexDefs_.size(), {});
    if (!active_)
        return;
    const auto rows = static_cast<uint32_t>(VisibleRecordCount());
    for (size_t k = 0; k < indexDefs_.size(); ++k) {
        const TIndexDef& def = indexDefs_[k];
        std::vector<const TField*> keys;
        std::string_view names = def.Fields;
        // Fields is a semicolon-separated list searched in order, e.g. "Name;Age" sorts by Name
        // and breaks ties by Age; names that match no field are skipped.
        while (!names.empty()) {
            size_t semi = names.find(';');
            std::string_view name = names.substr(0, semi);
            names = semi == std::string_view::npos ? std::string_view() : names.substr(semi + 1);
            if (TField* f = LookupField(name))
                keys.push_back(f);
        }
        // Orders hold visible row numbers, starting as 0, 1, 2 and so on before sorting.
        std::vector<uint32_t> order(rows);
        for (uint32_t i = 0; i < rows; ++i)
            order[i] = i;
        const bool descending = def.Options & ixDescending;
        const bool noCase = def.Options & ixCaseInsensitive;
        auto compare = [&](uint32_t a, uint32_t b) {
            const uint8_t* ra = recordAt(recordIndexOfRow(a));
            const uint8_t* rb = recordAt(recordIndexOfRow(b));
            for (const TField* f : keys) {
                bool na = !ra[f->offset_], nb = !rb[f->offset_];
                int c = 0;
                // A null sorts before any value, and two nulls are equal; descending order
                // reverses this too, putting nulls last.
                if (na || nb) {
                    c = na == nb ? 0 : (na ? -1 : 1);
                } else if (f->storage_ == TValueStorage::Bytes || f->storage_ == TValueStorage::Wide) {
                    // Text is compared as raw stored bytes, lowercased first for case-insensitive
                    // indexes, so accented or multi-byte characters order by byte value.
                    std::string x(slotBytes(ra + f->offset_)), y(slotBytes(rb + f->offset_));
                    if (noCase) {
                        std::transform(x.begin(), x.end(), x.begin(),
                                       [](unsigned char ch) { return std::tolower(ch); });
                        std::transform(y.begin(), y.end(), y.begin(),
                                       [](unsigned char ch) { return std::tolower(ch); });
                    }
                    c = x.compare(y);
                } else {
                    // Every other storage is compared as a double, so Money, integers and booleans
                    // share numeric ordering.
                    double x = slotAsFloat(*f, ra), y = slotAsFloat(*f, rb);
                    c = x < y ? -1 : (x > y ? 1 : 0);
                }
                if (c)
                    return descending ? c > 0 : c < 0;
            }
            return false;
        };
        // A stable sort keeps rows with equal keys in their visible-row order.
        std::stable_sort(order.begin(), order.end(), compare);
        indexOrders_[k] = std::move(order);
    }
}

std::vector<uint32_t> TCustomMemTable::IndexOrder(std::string_view indexName) const {
    // An index is found by its Name or its DisplayName, in any letter case; a copy of its order is
    // returned, or an empty one when nothing matches or the orders were not built.
    for (size_t k = 0; k < indexDefs_.size() && k < indexOrders_.size(); ++k)
        if (sameText(indexDefs_[k].Name, indexName) || sameText(indexDefs_[k].DisplayName(), indexName))
            return indexOrders_[k];
    return {};
}

// ---- navigation ----

int64_t TCustomMemTable::VisibleRecordCount() const {
    CheckActive();
    // Deleted records stay in the block but are not counted as rows; the call throws on a closed
    // table.
    return static_cast<int64_t>(count_ - deletedCount_);
}

void TCustomMemTable::GoFirst() {
    const int64_t n = VisibleRecordCount();
    // On an empty table the cursor lands on row -1 and at the end.
    currentRow_ = n ? 0 : -1;
    atEnd_ = n == 0;
}

void TCustomMemTable::GoNext() {
    const int64_t n = VisibleRecordCount();
    if (atEnd_)
        return;
    // Reaching the last row does not move past it: with 3 rows and row 2 current, atEnd_ becomes
    // true and the row stays 2.
    if (currentRow_ + 1 < n)
        ++currentRow_;
    else
        atEnd_ = true;
}

void TCustomMemTable::GoLast() {
    const int64_t n = VisibleRecordCount();
    // The cursor lands on the last row with atEnd_ set, or on row -1 when the table is empty.
    currentRow_ = n - 1;
    atEnd_ = true;
}

void TCustomMemTable::GoToRow(int64_t visibleRow) {
    const int64_t n = VisibleRecordCount();
    // Only rows 0 to count-1 are accepted; anything else is a "Record not found" error.
    if (visibleRow < 0 || visibleRow >= n)
        DatabaseError("Record not found");
    currentRow_ = visibleRow;
    atEnd_ = false;
}

TMemTableMark TCustomMemTable::CurrentMark() const {
    TMemTableMark mark;
    // The mark stores the physical record index, not the visible row, so it still points at the
    // same record after deleted records shift rows; without a current row the default mark is
    // returned.
    if (active_ && currentRow_ >= 0) {
        mark.Row = static_cast<int64_t>(recordIndexOfRow(currentRow_));
        mark.UniqueRecordId = static_cast<int32_t>(mark.Row);
        mark.Generation = generation_;
    }
    return mark;
}

bool TCustomMemTable::IsValidMark(const TMemTableMark& mark) const {
    // A mark is rejected when it comes from an earlier generation (records freed since), lies past
    // the stored records, or names a deleted record.
    if (!active_ || mark.Generation != generation_ || mark.Row < 0 || static_cast<size_t>(mark.Row) >= count_)
        return false;
    const uint8_t* rec = recordAt(static_cast<size_t>(mark.Row));
    return mark.UniqueRecordId == static_cast<int32_t>(mark.Row) && !record::IsDeleted(rec);
}

void TCustomMemTable::MoveToMark(const TMemTableMark& mark) {
    CheckActive();
    if (!IsValidMark(mark))
        DatabaseError("Record not found");
    // visible_ lists physical indexes in ascending order, so a binary search turns the physical
    // index back into a visible row: with visible_ = {0, 2, 3}, record 3 is row 2. Without
    // deletions both numbers are the same.
    if (deletedCount_) {
        auto it = std::lower_bound(visible_.begin(), visible_.end(), static_cast<uint32_t>(mark.Row));
        currentRow_ = it - visible_.begin();
    } else {
        currentRow_ = mark.Row;
    }
    atEnd_ = false;
}

void TCustomMemTable::reserveRecords(size_t total) {
    // Capacity only grows, and not before Open has set a record size.
    if (total <= capacity_ || stride_ == 0)
        return;
    data_ = static_cast<uint8_t*>(detail::GrowBlock(data_, capacity_ * stride_, total * stride_));
    capacity_ = total;
}

void TCustomMemTable::AppendRecord() {
    CheckActive();
    // The record is built in the pending slot and committed at once, then becomes the current,
    // last row.
    newLoadRecord();
    commitLoadRecord();
    accessTarget_ = TAccessTarget::CurrentRecord;
    currentRow_ = VisibleRecordCount() - 1;
    atEnd_ = false;
}

std::optional<TDoubleColumn> TCustomMemTable::DoubleColumn(const TField& f) const {
    // A direct strided column is offered only when no record is deleted, so physical and visible
    // rows coincide, and only for a Double field of this table.
    if (!active_ || deletedCount_ || f.storage_ != TValueStorage::Double || f.index_ < 0 ||
        static_cast<size_t>(f.index_) >= fields_.size() || fields_[f.index_].get() != &f)
        return std::nullopt;
    // The pointer starts at the field's slot in the first record, with stride_ bytes between
    // records.
    return TDoubleColumn(data_ ? data_ + f.offset_ : nullptr, stride_, data_ ? count_ : 0);
}

// ---- typed access ----

const uint8_t* TCustomMemTable::activeRecord() const {
    switch (accessTarget_) {
    // The pending record is built in the slot just past the committed records.
    case TAccessTarget::PendingRecord:
        return data_ + count_ * stride_;
    // An older version lives in versions_ at byte offset activeVersion_.
    case TAccessTarget::OlderVersion:
        return versions_.data() + activeVersion_;
    case TAccessTarget::CurrentRecord:
        break;
    }
    // Reading the current record needs an open table and a current row.
    if (!active_ || currentRow_ < 0)
        return nullptr;
    return recordAt(recordIndexOfRow(currentRow_));
}

const uint8_t* TCustomMemTable::readSlot(const TField& f) const {
    const uint8_t* rec = activeRecord();
    if (!rec || f.index_ < 0 || static_cast<size_t>(f.index_) >= fields_.size() ||
        fields_[f.index_].get() != &f)
        return nullptr;
    // A slot whose presence byte is zero is null, so null values and foreign fields both read as
    // no slot.
    return rec[f.offset_] ? rec + f.offset_ : nullptr;
}

uint8_t* TCustomMemTable::writableSlot(TField& f) {
    // The read-only check is skipped while ignoreReadOnly_ is set, which beginLoad does for the
    // whole load.
    if (f.ReadOnly && !ignoreReadOnly_)
        throw EDatabaseError("Field " + f.DisplayName() + " is read only");
    const uint8_t* rec = activeRecord();
    if (!rec)
        DatabaseError("Not in edit or insert mode");
    if (f.index_ < 0 || static_cast<size_t>(f.index_) >= fields_.size() || fields_[f.index_].get() != &f)
        DatabaseError("Field '" + f.FieldName + "' not found");
    // Unlike readSlot, the slot is returned even when the value is null, since the setters write
    // into it.
    return const_cast<uint8_t*>(rec) + f.offset_;
}

int32_t TCustomMemTable::RecordId() const {
    if (accessTarget_ != TAccessTarget::CurrentRecord || !active_ || currentRow_ < 0)
        return -1; // a record being read is not in the table yet; older versions never are
    // The id is the physical record index, so it does not change when earlier deleted records hide
    // rows.
    return static_cast<int32_t>(recordIndexOfRow(currentRow_));
}

int32_t TCustomMemTable::UniqueRecordId() const {
    return RecordId();
}

int TCustomMemTable::RecordStatus() const {
    const uint8_t* rec = activeRecord();
    return rec ? record::Status(rec) : 0;
}

bool TCustomMemTable::HasOlderVersion() const {
    // older_ links a newer entry to its older version; a nonzero link means at least one older
    // version exists.
    if (accessTarget_ == TAccessTarget::PendingRecord)
        return olderLink(recordKey(count_)) != 0;
    if (accessTarget_ == TAccessTarget::OlderVersion)
        return olderLink(versionKey(activeVersion_ / stride_)) != 0;
    if (!active_ || currentRow_ < 0)
        return false;
    return olderLink(recordKey(recordIndexOfRow(currentRow_))) != 0;
}

bool TCustomMemTable::IsNull(const TField& f) const {
    return readSlot(f) == nullptr;
}

std::string_view TCustomMemTable::slotBytes(const uint8_t* slot) const {
    // A slot holds a 1-based index into pool_; 0 means no pooled text and reads as an empty
    // string.
    const auto ref = record::Value<uint32_t>(slot);
    return ref ? std::string_view(pool_[ref - 1]) : std::string_view();
}

int32_t TCustomMemTable::storeBytes(uint8_t* slot, std::string_view bytes) {
    auto ref = record::Value<uint32_t>(slot);
    // Overwriting reuses the slot's existing pool entry; a first write appends one, so the first
    // text ever stored gets ref 1 and lives in pool_[0].
    if (ref) {
        pool_[ref - 1].assign(bytes);
    } else {
        pool_.emplace_back(bytes);
        ref = static_cast<uint32_t>(pool_.size());
    }
    record::SetValue(slot, ref);
    return static_cast<int32_t>(ref);
}

double TCustomMemTable::slotAsFloat(const TField& f, const uint8_t* rec) const {
    const uint8_t* slot = rec + f.offset_;
    // A null value reads as 0.0 here, which is how index comparison treats it when only one side
    // is checked.
    if (!record::HasValue(slot))
        return 0.0;
    return record::VisitStorage(f.storage_, [&](auto kind) -> double {
        using K = decltype(kind);
        if constexpr (K::Kind == TValueStorage::Money)
            return static_cast<double>(record::Value<int64_t>(slot)) / 10000.0;
        else if constexpr (K::Kind == TValueStorage::Bytes)
            return parseFloat(codepage::AnsiToUtf8(slotBytes(slot)));
        else if constexpr (K::Kind == TValueStorage::Wide)
            return parseFloat(slotBytes(slot));
        else if constexpr (K::Kind == TValueStorage::Bool)
            return record::Value<uint8_t>(slot) ? 1.0 : 0.0;
        else if constexpr (K::Kind == TValueStorage::None)
            return 0.0;
        else // Double and the integers
            return static_cast<double>(record::Value<typename K::ValueType>(slot));
    });
}

double TCustomMemTable::ValueAsFloat(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    // Subtracting the field's offset recovers the record start that slotAsFloat expects.
    return slot ? slotAsFloat(f, slot - f.offset_) : 0.0;
}

int64_t TCustomMemTable::ValueAsInteger(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    if (!slot)
        return 0;
    return record::VisitStorage(f.storage_, [&](auto kind) -> int64_t {
        using K = decltype(kind);
        // Doubles round half away from zero through std::llround, while Money uses std::nearbyint
        // in the current rounding mode: a Double 2.5 gives 3, but a Money 25000 (2.5) gives 2
        // under the default half-to-even mode.
        if constexpr (K::Kind == TValueStorage::Double)
            return std::llround(record::Value<double>(slot));
        else if constexpr (K::Kind == TValueStorage::Money)
            return static_cast<int64_t>(
                std::nearbyint(static_cast<double>(record::Value<int64_t>(slot)) / 10000.0));
        else if constexpr (K::Kind == TValueStorage::Bytes)
            return parseInteger(codepage::AnsiToUtf8(slotBytes(slot)));
        else if constexpr (K::Kind == TValueStorage::Wide)
            return parseInteger(slotBytes(slot));
        else if constexpr (K::Kind == TValueStorage::Bool)
            return record::Value<uint8_t>(slot) ? 1 : 0;
        else if constexpr (K::Kind == TValueStorage::None)
            return 0;
        else
            return record::Value<typename K::ValueType>(slot);
    });
}

bool TCustomMemTable::ValueAsBoolean(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    if (!slot)
        return false;
    // Booleans read directly; text must be "True" or "False" in any letter case, and numbers are
    // true when nonzero.
    if (f.storage_ == TValueStorage::Bool)
        return record::Value<uint8_t>(slot) != 0;
    if (f.storage_ == TValueStorage::Bytes || f.storage_ == TValueStorage::Wide) {
        std::string_view t = slotBytes(slot);
        if (sameText(t, "True"))
            return true;
        if (sameText(t, "False"))
            return false;
        throw EConvertError("'" + std::string(t) + "' is not a valid boolean value");
    }
    return ValueAsFloat(f) != 0.0;
}

int64_t TCustomMemTable::ValueAsScaledMoney(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    if (!slot)
        return 0;
    if (f.storage_ == TValueStorage::Money)
        return record::Value<int64_t>(slot);
    // Other storages go through the float value and round to the nearest scaled unit: 1.23456
    // becomes 12345.6, stored as 12346.
    return std::llrint(ValueAsFloat(f) * 10000.0);
}

std::string TCustomMemTable::ValueAsText(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    if (!slot)
        return {};
    switch (f.storage_) {
    case TValueStorage::Double:
        // Doubles give their shortest round-trip text and Money its exact decimal text; ANSI bytes
        // are converted to UTF-8, while Wide storage is returned as stored.
        return shortestDouble(record::Value<double>(slot));
    case TValueStorage::Money:
        return moneyText(record::Value<int64_t>(slot));
    case TValueStorage::Bool:
        return record::Value<uint8_t>(slot) ? "True" : "False";
    case TValueStorage::Bytes:
        return codepage::AnsiToUtf8(slotBytes(slot));
    case TValueStorage::Wide:
        return std::string(slotBytes(slot));
    case TValueStorage::None:
        return {};
    default:
        return std::to_string(ValueAsInteger(f));
    }
}

std::string_view TCustomMemTable::ValueAsBytes(const TField& f) const {
    const uint8_t* slot = readSlot(f);
    if (!slot || (f.storage_ != TValueStorage::Bytes && f.storage_ != TValueStorage::Wide))
        return {};
    return slotBytes(slot);
}

std::u16string TCustomMemTable::ValueAsWideText(const TField& f) const {
    return codepage::Utf8ToUtf16(ValueAsText(f));
}

void TCustomMemTable::SetValueAsFloat(TField& f, double v) {
    uint8_t* slot = writableSlot(f);
    record::VisitStorage(f.storage_, [&](auto kind) {
        using K = decltype(kind);
        if constexpr (K::Kind == TValueStorage::Double)
            record::SetValue(slot, v);
        else if constexpr (K::Kind == TValueStorage::Money) // round half to even (default rounding mode)
            record::SetValue<int64_t>(slot, std::llrint(v * 10000.0));
        else if constexpr (K::IsInteger)
            SetValueAsInteger(f, std::llrint(v));
        else if constexpr (K::Kind == TValueStorage::Bool)
            record::SetValue<uint8_t>(slot, v != 0.0);
        else if constexpr (K::IsText)
            storeBytes(slot, shortestDouble(v));
    });
}

void TCustomMemTable::SetValueAsInteger(TField& f, int64_t v) {
    uint8_t* slot = writableSlot(f);
    record::VisitStorage(f.storage_, [&](auto kind) {
        using K = decltype(kind);
        if constexpr (K::Kind == TValueStorage::Double)
            record::SetValue(slot, static_cast<double>(v));
        else if constexpr (K::Kind == TValueStorage::Money)
            record::SetValue<int64_t>(slot, v * 10000);
        else if constexpr (K::IsInteger)
            record::SetValue(slot, static_cast<typename K::ValueType>(v));
        else if constexpr (K::Kind == TValueStorage::Bool)
            record::SetValue<uint8_t>(slot, v != 0);
        else if constexpr (K::IsText)
            storeBytes(slot, std::to_string(v));
    });
    // highestAutoInc_ keeps the largest value ever written to an auto-increment field.
    if (f.DataType == ftAutoInc && v > highestAutoInc_)
        highestAutoInc_ = v;
}

void TCustomMemTable::SetValueAsBoolean(TField& f, bool v) {
    uint8_t* slot = writableSlot(f);
    if (f.storage_ == TValueStorage::Bool) {
        record::SetValue<uint8_t>(slot, v);
    } else if (f.storage_ == TValueStorage::Bytes || f.storage_ == TValueStorage::Wide) {
        // Text storages get "True" or "False"; other storages get 1 or 0 through
        // SetValueAsInteger, so a Money field stores 10000 for true.
        storeBytes(slot, v ? "True" : "False");
    } else {
        SetValueAsInteger(f, v ? 1 : 0);
    }
}

void TCustomMemTable::SetValueAsScaledMoney(TField& f, int64_t scaled) {
    uint8_t* slot = writableSlot(f);
    if (f.storage_ == TValueStorage::Money) {
        record::SetValue(slot, scaled);
    } else if (f.storage_ == TValueStorage::Bytes || f.storage_ == TValueStorage::Wide) {
        // Text storages get the exact decimal text, e.g. 15000 is stored as "1.5"; other storages
        // go through the float value.
        storeBytes(slot, moneyText(scaled));
    } else {
        SetValueAsFloat(f, static_cast<double>(scaled) / 10000.0);
    }
}

void TCustomMemTable::SetValueAsText(TField& f, std::string_view utf8) {
    uint8_t* slot = writableSlot(f);
    switch (f.storage_) {
    case TValueStorage::Bytes:
        // Bytes storage keeps ANSI text, so UTF-8 input is converted; Wide storage keeps the UTF-8
        // bytes unchanged.
        storeBytes(slot, codepage::Utf8ToAnsi(utf8));
        return;
    case TValueStorage::Wide:
        storeBytes(slot, utf8);
        return;
    case TValueStorage::Bool:
        if (sameText(utf8, "True"))
            SetValueAsBoolean(f, true);
        else if (sameText(utf8, "False"))
            SetValueAsBoolean(f, false);
        else
            throw EConvertError("'" + std::string(utf8) + "' is not a valid boolean value");
        return;
    case TValueStorage::Double:
    case TValueStorage::Money:
        // Money text is parsed as a double and then scaled, so "0.1" is stored as 1000.
        SetValueAsFloat(f, parseFloat(utf8));
        return;
    case TValueStorage::None:
        return;
    default:
        SetValueAsInteger(f, parseInteger(utf8));
        return;
    }
}

void TCustomMemTable::SetValueAsBytes(TField& f, std::string_view bytes) {
    uint8_t* slot = writableSlot(f);
    if (f.storage_ == TValueStorage::Bytes || f.storage_ == TValueStorage::Wide)
        storeBytes(slot, bytes);
    else
        SetValueAsText(f, codepage::AnsiToUtf8(bytes));
}

void TCustomMemTable::SetValueAsWideText(TField& f, std::u16string_view text) {
    SetValueAsText(f, codepage::Utf16ToUtf8(text));
}

void TCustomMemTable::Clear(TField& f) {
    // Clearing follows the same read-only and no-record rules as the setters.
    record::SetNull(writableSlot(f));
}

// ---- views and progress ----

void TCustomMemTable::AttachView(TMemTableView* view) {
    // A null view is ignored, and attaching the same view twice keeps one entry.
    if (view && std::find(views_.begin(), views_.end(), view) == views_.end())
        views_.push_back(view);
}

void TCustomMemTable::DetachView(TMemTableView* view) {
    std::erase(views_, view);
}

void TCustomMemTable::notifyViews(bool activeChanged) {
    // While suspended, notices are only recorded, including whether the active state changed, so
    // the final resume sends one combined notice.
    if (viewSuspend_ > 0) {
        viewsDirty_ = true;
        viewsActiveDirty_ = viewsActiveDirty_ || activeChanged;
        return;
    }
    // Each view hears ActiveChanged before DataChanged when the active state changed.
    auto views = views_; // a view may detach itself while told
    for (auto* v : views) {
        if (activeChanged)
            v->ActiveChanged(*this);
        v->DataChanged(*this);
    }
}

void TCustomMemTable::SuspendViews() {
    ++viewSuspend_;
}

void TCustomMemTable::ResumeViews() {
    // Suspensions nest; an unmatched resume is ignored, and only the last one notifies the views.
    if (viewSuspend_ == 0)
        return;
    if (--viewSuspend_ == 0) {
        bool activeChanged = viewsActiveDirty_;
        viewsDirty_ = viewsActiveDirty_ = false;
        notifyViews(activeChanged);
    }
}

void TCustomMemTable::Refresh() {
    if (active_) {
        const int64_t n = static_cast<int64_t>(count_ - deletedCount_);
        // The current row is clamped to the last row when rows were removed; on an empty table
        // this gives -1.
        if (currentRow_ >= n)
            currentRow_ = n - 1;
    }
    notifyViews(false);
}

void TCustomMemTable::ReportProgress(int percent, TMemTableProgressCode code) {
    // A handler must be set and the code enabled in ProgressFlags for any progress to be reported.
    if (OnProgress && ProgressFlags.Has(code))
        OnProgress(*this, percent, code);
}

// ---- loading ----

void TCustomMemTable::LoadFile(const std::string& path) {
    TFileStream stream(path, TFileMode::OpenRead);
    // The OnLoad handler sees the file stream before the default format reads it.
    if (OnLoad)
        OnLoad(*this, mtstFile, stream);
    LoadStream(stream, DefaultFormat);
}

void TCustomMemTable::LoadStream(TStream& stream, TCustomStreamFormat* format) {
    if (!format)
        throw EMemTableError("No format specified.");
    // The format reads from the caller's stream only through these pointers, which every path
    // below clears again.
    format->sourceStream_ = &stream;
    format->workStream_ = nullptr;
    std::exception_ptr failure;
    try {
        format->BeginLoad(*this);
        format->RunLoad(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    // The end step runs whatever happened; an error of its own (the closed-table error when no
    // definition was applied) is the one the caller receives, carrying the load's own failure as its
    // nested exception so that a tool can tell why.
    try {
        format->EndLoad(*this);
    } catch (const EMemTableError& e) {
        format->sourceStream_ = format->workStream_ = nullptr;
        throwWithCause(e, failure);
    } catch (const EDatabaseError& e) {
        format->sourceStream_ = format->workStream_ = nullptr;
        throwWithCause(e, failure);
    } catch (...) {
        format->sourceStream_ = format->workStream_ = nullptr;
        throw;
    }
    // When the end step succeeds, the load's own failure, if any, is the one rethrown.
    format->sourceStream_ = format->workStream_ = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomMemTable::beginLoad() {
    // The table lock is taken here and released only in endLoad, so every beginLoad needs a
    // matching endLoad on the same thread.
    SuspendViews();
    lock_.lock();
    lockHeld_ = true;
    loading_ = true;
    savedPersistent_ = Persistent;
    savedEnableIndexes_ = EnableIndexes;
    // Persistence and indexing are off for the duration of the load and restored by endLoad;
    // read-only and auto-increment rules are bypassed so stored values can be written as they are.
    Persistent = false;
    EnableIndexes = false;
    ignoreReadOnly_ = ignoreAutoInc_ = true;
    // A mark of the current record is kept only when AutoReposition is on and there are records to
    // return to.
    bookmarkTaken_ = active_ && count_ > 0 && AutoReposition;
    bookmark_ = bookmarkTaken_ ? CurrentMark() : TMemTableMark{};
    ReportProgress(0, mtpcLoad);
}

void TCustomMemTable::endLoad() {
    Persistent = savedPersistent_;
    EnableIndexes = savedEnableIndexes_;
    ignoreReadOnly_ = ignoreAutoInc_ = false;
    accessTarget_ = TAccessTarget::CurrentRecord;
    // Indexes are rebuilt once, after all records are in, with EnableIndexes restored.
    RebuildIndexes();
    if (lockHeld_) {
        lockHeld_ = false;
        lock_.unlock();
    }
    try {
        // Repositioning fails over to the first row when the mark was not taken or no longer names
        // a live record, e.g. after the load replaced the records.
        if (AutoReposition && bookmarkTaken_ && IsValidMark(bookmark_))
            MoveToMark(bookmark_);
        else
            GoFirst();
        bookmarkTaken_ = false;
    } catch (...) {
        // On failure the views are resumed and the loading flag cleared before rethrowing, so the
        // table is not left suspended.
        bookmarkTaken_ = false;
        ResumeViews();
        loading_ = false;
        throw;
    }
    // The refresh below tells the views once; the resume must not tell them a second time (a chart
    // over millions of records would redraw twice).
    bool activeChanged = false;
    if (viewSuspend_ > 0 && --viewSuspend_ == 0) {
        activeChanged = viewsActiveDirty_;
        viewsDirty_ = viewsActiveDirty_ = false;
    }
    ReportProgress(100, mtpcLoad);
    loading_ = false;
    // Same clamping as Refresh, done by hand so the views are told only once below.
    if (active_) {
        const int64_t n = static_cast<int64_t>(count_ - deletedCount_);
        if (currentRow_ >= n)
            currentRow_ = n - 1;
    }
    notifyViews(activeChanged);
}

void TCustomMemTable::replaceFieldDefs() {
    // The table is closed first because CreateField refuses an open table and the stored records
    // follow the old layout.
    Close();
    fieldDefs_.clear();
    fields_.clear();
}

void TCustomMemTable::addLoadedField(const TFieldDef& def, TFieldKind kind, const std::string& displayLabel,
                                     const std::string& editMask, int displayWidth,
                                     const std::string& defaultExpression) {
    // A duplicate name throws here, before any field is created.
    AddFieldDef(def);
    TField& f = CreateField(def.Name, def.DataType, def.Size, kind);
    f.Required = def.Required;
    f.ReadOnly = def.ReadOnly;
    // A label equal to the name is how the stream says "no label".
    f.DisplayLabel = displayLabel == def.Name ? std::string() : displayLabel;
    f.EditMask = editMask;
    f.DisplayWidth = displayWidth;
    f.DefaultExpression = defaultExpression;
}

void TCustomMemTable::prefaultAhead() {
    const size_t from = count_ * stride_;
    // Touches at most 4 MiB (4,194,304 bytes) past the next record's start, capped at the end of
    // the block. Example: stride 100, 10 records, capacity 1000 gives from 1000 and to
    // min(4,195,304, 100,000) = 100,000.
    const size_t to = std::min(from + (size_t{4} << 20), capacity_ * stride_);
    detail::PrefaultBlock(data_, capacity_ * stride_, from, to);
    // prefaulted_ is at least the end of the next record, even when the block ends before it.
    prefaulted_ = std::max(to, (count_ + 1) * stride_);
}

void TCustomMemTable::prefaultBytes(size_t from, size_t to) const {
    detail::PrefaultBlock(data_, capacity_ * stride_, from, to);
}

void TCustomMemTable::newLoadRecord(bool clear) {
    // The pending record sits in the slot just past the committed records; clear=false resets only
    // its header and leaves the slot bytes as they were.
    prepareRecordSlot();
    uint8_t* rec = data_ + count_ * stride_;
    if (clear)
        std::memset(rec, 0, stride_);
    else
        record::ResetHeader(rec);
    // These marks let discardLoadRecord drop the pool entries and older versions added for this
    // record.
    pendingPoolMark_ = pool_.size();
    pendingVersionMark_ = versions_.size();
    pendingLastVersion_ = 0;
    accessTarget_ = TAccessTarget::PendingRecord;
}

void TCustomMemTable::newOlderVersion() {
    const size_t offset = versions_.size();
    // Each older version takes a stride-sized record in versions_, and index is its position
    // there.
    versions_.resize(offset + stride_);
    const size_t index = offset / stride_;
    // Versions chain from the pending record: the first call links recordKey(count_) to version 1,
    // the next links version 1 to version 2, and so on, links being 1-based.
    const uint64_t newer = pendingLastVersion_ ? versionKey(pendingLastVersion_ - 1) : recordKey(count_);
    older_[newer] = static_cast<uint32_t>(index + 1);
    pendingLastVersion_ = index + 1;
    activeVersion_ = offset;
    accessTarget_ = TAccessTarget::OlderVersion;
}

void TCustomMemTable::setActiveStatus(int status) {
    // The status goes into the header of whichever record accessTarget_ selects.
    uint8_t* rec = const_cast<uint8_t*>(activeRecord());
    if (rec)
        record::SetStatus(rec, static_cast<uint8_t>(status));
}

// Keeps the visible-row index once a deleted record is among the records.
void TCustomMemTable::commitWithDeleted() {
    // A deleted record gets no visible row. At the first deletion the index is rebuilt over all
    // earlier records, and later live records are appended in physical order, keeping visible_
    // ascending as MoveToMark requires: live 0, 1, deleted 2, live 3 gives {0, 1, 3}.
    if (record::IsDeleted(recordAt(count_))) {
        if (deletedCount_ == 0) {
            // First deleted record: from now on visible rows need their own index.
            visible_.resize(count_);
            for (size_t i = 0; i < count_; ++i)
                visible_[i] = static_cast<uint32_t>(i);
        }
        ++deletedCount_;
    } else {
        visible_.push_back(static_cast<uint32_t>(count_));
    }
}

void TCustomMemTable::discardLoadRecord() {
    // Follows the version chain from the pending record, erasing each link as it goes.
    for (uint64_t key = recordKey(count_);;) {
        auto it = older_.find(key);
        if (it == older_.end())
            break;
        key = versionKey(it->second - 1);
        older_.erase(it);
    }
    // Pool entries and older versions added since newLoadRecord are dropped, and the pending
    // record stays the access target for reuse.
    pool_.resize(pendingPoolMark_);
    versions_.resize(pendingVersionMark_);
    pendingLastVersion_ = 0;
    accessTarget_ = TAccessTarget::PendingRecord;
}

// ---- saving ----

void TCustomMemTable::SaveFile(const std::string& path, TCustomStreamFormat* format) {
    CheckActive();
    if (!format)
        throw EMemTableError("No format specified.");
    std::unique_ptr<TFileStream> stream;
    // With sfSaveAppend an existing file is opened and written from its end; an error while
    // checking whether it exists counts as not existing, so a new file is created.
    if (format->Flags.Has(sfSaveAppend)) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            stream = std::make_unique<TFileStream>(path, TFileMode::OpenReadWrite);
            stream->SetPosition(stream->Size());
        } else {
            stream = std::make_unique<TFileStream>(path, TFileMode::Create);
        }
    } else {
        stream = std::make_unique<TFileStream>(path, TFileMode::Create);
    }
    if (OnSave)
        OnSave(*this, mtstFile, *stream);
    SaveStream(*stream, format);
}

void TCustomMemTable::SaveStream(TStream& stream, TCustomStreamFormat* format) {
    CheckActive();
    if (!format)
        throw EMemTableError("No format specified.");
    format->destination_ = &stream;
    format->workStream_ = nullptr;
    // EndSave runs only if beginSave was reached, because endSave releases the lock and views that
    // beginSave took.
    saveStarted_ = false;
    std::exception_ptr failure;
    try {
        format->BeginSave(*this);
        format->RunSave(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    // The first failure wins: an error from the end step is reported only when the begin and run
    // steps succeeded.
    if (saveStarted_) {
        try {
            format->EndSave(*this);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    format->destination_ = format->workStream_ = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void TCustomMemTable::beginSave() {
    SuspendViews();
    // The lock and the view suspension are released in endSave, so every beginSave needs a
    // matching endSave on the same thread.
    lock_.lock();
    lockHeld_ = true;
    saving_ = true;
    saveStarted_ = true;
    ReportProgress(0, mtpcSave);
}

void TCustomMemTable::endSave() {
    saving_ = false;
    saveStarted_ = false;
    // A throwing progress handler must not leave the table locked or its views suspended, so both
    // are released before rethrowing.
    try {
        ReportProgress(100, mtpcSave);
    } catch (...) {
        if (lockHeld_) {
            lockHeld_ = false;
            lock_.unlock();
        }
        ResumeViews();
        throw;
    }
    if (lockHeld_) {
        lockHeld_ = false;
        lock_.unlock();
    }
    ResumeViews();
}

TMemTable::TMemTable() : ownFormat_(std::make_unique<TBinaryStreamFormat>()) {
    // The owned binary format is the default for LoadFile; ownFormat_ keeps it alive even if
    // DefaultFormat is pointed elsewhere.
    DefaultFormat = ownFormat_.get();
}

TMemTable::~TMemTable() = default;
