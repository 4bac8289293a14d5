// The memory table: named, typed fields and an ordered list of records held in memory, loaded from
// and saved to a stream through a stream format.
//
// Records are fixed-size slots in one contiguous block (no allocation per record); RecordLayout.h
// owns their bytes. Text and byte values live in a side pool referenced from the slot, older record
// versions in a side block linked from a side table.
#pragma once

#include "DoubleColumn.h"
#include "Exceptions.h"
#include "Field.h"
#include "RecordLayout.h"
#include "Stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TCustomStreamFormat;
class TCustomMemTable;

enum TMemTableProgressCode : uint8_t {
    mtpcLoad,
    mtpcSave,
    mtpcEmpty,
    mtpcPack,
    mtpcCheckPoint,
    mtpcSearch,
    mtpcCopy,
    mtpcUpdate,
    mtpcSort,
};

// A set of progress codes (bit n = code n).
class TMemTableProgressFlags {
public:
    TMemTableProgressFlags() = default;
    TMemTableProgressFlags(std::initializer_list<TMemTableProgressCode> codes) {
        for (auto c : codes)
            bits_ |= 1u << c;
    }
    bool Has(TMemTableProgressCode c) const { return (bits_ >> c) & 1u; }
    void Include(TMemTableProgressCode c) { bits_ |= 1u << c; }
    void Exclude(TMemTableProgressCode c) { bits_ &= ~(1u << c); }

private:
    unsigned bits_ = 0;
};

enum TMemTableStorageType : uint8_t { mtstDataSet, mtstStream, mtstBinaryStream, mtstFile, mtstBinaryFile };

// Progress of a long operation. Called on the caller's thread: a GUI can update a progress dialog
// and process pending events here. Throwing from it aborts the operation; the load's or save's
// end steps still run and the exception reaches the caller.
using TMemTableProgressEvent =
    std::function<void(TCustomMemTable& table, int percent, TMemTableProgressCode code)>;
using TMemTableAcceptEvent = std::function<void(TCustomMemTable& table, bool& accept)>;
using TMemTableFieldEvent = std::function<void(TCustomMemTable& table, int fieldIndex, TField& field)>;
using TMemTableStorageEvent =
    std::function<void(TCustomMemTable& table, TMemTableStorageType kind, TStream& stream)>;

// An observer of a table (a chart, a grid). Views are told of changes only while no SuspendViews is
// outstanding; a change made while suspended is reported once by the last ResumeViews.
class TMemTableView {
public:
    virtual ~TMemTableView() = default;
    // The records or fields changed (a load finished, a refresh).
    virtual void DataChanged(TCustomMemTable& table) = 0;
    // The table was opened or closed.
    virtual void ActiveChanged(TCustomMemTable& /*table*/) {}
};

// A remembered record; valid while that record is still in the table.
struct TMemTableMark {
    int64_t Row = -1; // record position in row order
    int32_t UniqueRecordId = -1;
    uint64_t Generation = 0; // the table's emptying generation when taken
};

class TCustomMemTable {
public:
    TCustomMemTable();
    virtual ~TCustomMemTable();
    TCustomMemTable(const TCustomMemTable&) = delete;
    TCustomMemTable& operator=(const TCustomMemTable&) = delete;

    // Prefixes field and dataset errors ("MemTab: Field 'x' not found").
    std::string Name;
    // The format LoadFile uses; not owned.
    TCustomStreamFormat* DefaultFormat = nullptr;
    bool Persistent = false;
    bool EnableIndexes = true;
    bool AutoReposition = false;
    TMemTableProgressFlags ProgressFlags;
    // Records a save writes at most; -1 or 0: no limit.
    int SaveLimit = -1;

    TMemTableProgressEvent OnProgress;
    TMemTableAcceptEvent OnLoadRecord;
    TMemTableFieldEvent OnLoadField;
    TMemTableStorageEvent OnLoad;
    TMemTableAcceptEvent OnSaveRecord;
    TMemTableFieldEvent OnSaveField;
    TMemTableStorageEvent OnSave;

    // --- loading and saving ---
    // Opens the file (read access) and loads it through DefaultFormat. EFOpenError when the file cannot
    // be opened; the format's errors otherwise. The table keeps no file open.
    void LoadFile(const std::string& path);
    // EMemTableError "No format specified." when format is null. When the stream fails before any
    // definition was applied, the table stays closed and the caller receives the closed-table error;
    // the stream's own error is its nested exception (std::rethrow_if_nested).
    void LoadStream(TStream& stream, TCustomStreamFormat* format);
    // Both need an open table (the closed-table error) and a format ("No format specified.").
    void SaveFile(const std::string& path, TCustomStreamFormat* format);
    void SaveStream(TStream& stream, TCustomStreamFormat* format);
    int SavedRecordCount() const { return savedRecordCount_; }
    bool SavedCompletely() const { return savedCompletely_; }

    // --- structure ---
    bool Active() const { return active_; }
    void Open();
    void Close();
    const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
    // Adds a definition; "<Name>: Field name missing" for an empty name, "A component named X already
    // exists" for a name another definition has (case ignored).
    void AddFieldDef(const TFieldDef& def);
    void ClearFieldDefs() { fieldDefs_.clear(); }
    size_t FieldCount() const { return fields_.size(); }
    TField& Fields(size_t index) { return *fields_[index]; }
    const TField& Fields(size_t index) const { return *fields_[index]; }
    // Creates a field object owned by the table (the table must be closed); same name rules as AddFieldDef.
    TField& CreateField(const std::string& name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    // Frees every field object (the table must be closed).
    void DestroyFields();
    // Case-insensitive search; FieldNamed raises EDatabaseError "<Name>: Field '<name>' not found".
    TField& FieldNamed(std::string_view name);
    TField* LookupField(std::string_view name);
    std::vector<TIndexDef>& IndexDefs() { return indexDefs_; }
    // Rebuilds the row orders of IndexDefs (a stable sort of the visible records by the index's fields).
    void RebuildIndexes();
    // The visible rows in the order of the named index (empty when there is no such index).
    std::vector<uint32_t> IndexOrder(std::string_view indexName) const;

    // --- navigation over visible records in row order (all fail on a closed table) ---
    void GoFirst();
    void GoNext();
    void GoLast();
    bool AtEnd() const { return atEnd_; }
    // Visible row of the current record, -1 when none.
    int64_t CurrentRow() const { return currentRow_; }
    void GoToRow(int64_t visibleRow);
    int64_t VisibleRecordCount() const;
    // Every record held, deleted ones included.
    size_t RecordCount() const { return count_; }
    size_t DeletedCount() const { return deletedCount_; }
    TMemTableMark CurrentMark() const;
    bool IsValidMark(const TMemTableMark& mark) const;
    // EDatabaseError "<Name>: Record not found" when the mark is no longer valid.
    void MoveToMark(const TMemTableMark& mark);
    // Appends an empty (all null) record with the next identifiers and makes it current.
    void AppendRecord();

    // --- the record typed access works on (the current record; during a load, the record being read) ---
    int32_t RecordId() const;
    int32_t UniqueRecordId() const;
    int RecordStatus() const;
    bool HasOlderVersion() const;
    bool IsNull(const TField& f) const;
    // Null and no-record read as 0 / false / empty.
    double ValueAsFloat(const TField& f) const;
    int64_t ValueAsInteger(const TField& f) const;
    bool ValueAsBoolean(const TField& f) const;
    // The money value scaled by 10000 (ftCurrency, ftBCD); other numbers are converted.
    int64_t ValueAsScaledMoney(const TField& f) const;
    // Text as UTF-8 (8-bit values are decoded from the fixed ANSI code page).
    std::string ValueAsText(const TField& f) const;
    // The bytes as held: ANSI bytes for 8-bit text and byte fields, UTF-8 for wide strings.
    std::string_view ValueAsBytes(const TField& f) const;
    std::u16string ValueAsWideText(const TField& f) const;
    // Setters raise EDatabaseError "Field <display name> is read only" outside loading for a read-only
    // field; they need a record to write to.
    void SetValueAsFloat(TField& f, double v);
    void SetValueAsInteger(TField& f, int64_t v);
    void SetValueAsBoolean(TField& f, bool v);
    void SetValueAsScaledMoney(TField& f, int64_t scaled);
    void SetValueAsText(TField& f, std::string_view utf8);
    void SetValueAsBytes(TField& f, std::string_view bytes);
    void SetValueAsWideText(TField& f, std::u16string_view text);
    void Clear(TField& f);

    // O(1), no locking, no checks: the value of a field as a double for the visible record at row
    // (0 .. VisibleRecordCount()-1) on an open table; null reads as 0. Float and date-time fields are
    // one memory read; other numeric types take an out-of-line conversion.
    double FloatAt(const TField& f, size_t visibleRow) const {
        const uint8_t* rec = recordAt(deletedCount_ ? visible_[visibleRow] : visibleRow);
        if (f.storage_ == TValueStorage::Double)
            return record::DoubleOrZero(rec + f.offset_);
        return slotAsFloat(f, rec);
    }
    // The field's values over the visible rows read straight from the record bytes: present when the
    // table is open, the field is one of its own holding doubles (Storage() is Double) and no record
    // is deleted (the visible rows are then the stored records themselves). Valid until the table's
    // records change (views hear of that).
    std::optional<TDoubleColumn> DoubleColumn(const TField& f) const;

    // --- views ---
    void AttachView(TMemTableView* view);
    void DetachView(TMemTableView* view);
    void SuspendViews();
    void ResumeViews();
    int ViewSuspendCount() const { return viewSuspend_; }
    // Re-reads the current position and tells the views that the data changed.
    void Refresh();

    // --- used by stream formats while loading and saving ---
    bool IsLoading() const { return loading_; }
    bool IsSaving() const { return saving_; }
    void ReportProgress(int percent, TMemTableProgressCode code);

protected:
    [[noreturn]] void DatabaseError(const std::string& text) const;
    void CheckActive() const;

private:
    friend class TCustomStreamFormat;
    friend class TCustomBinaryStreamFormat;
    friend class TRecordRunFill;

    const uint8_t* recordAt(size_t index) const { return data_ + index * stride_; }
    uint8_t* recordAt(size_t index) { return data_ + index * stride_; }
    double slotAsFloat(const TField& f, const uint8_t* rec) const;
    const uint8_t* activeRecord() const;
    static uint64_t recordKey(size_t index) { return index; }
    static uint64_t versionKey(size_t version) { return (uint64_t{1} << 40) | version; }
    uint32_t olderLink(uint64_t key) const {
        auto it = older_.find(key);
        return it == older_.end() ? 0 : it->second;
    }
    uint8_t* writableSlot(TField& f);
    const uint8_t* readSlot(const TField& f) const;
    size_t recordIndexOfRow(int64_t row) const {
        return deletedCount_ ? visible_[row] : static_cast<size_t>(row);
    }
    void layoutRecords();
    void freeRecords();
    void reserveRecords(size_t total);
    void notifyViews(bool activeChanged);
    void checkFieldName(const std::string& name, const TField* except) const;
    int32_t storeBytes(uint8_t* slot, std::string_view bytes);
    std::string_view slotBytes(const uint8_t* slot) const;

    // load steps
    void beginLoad();
    void endLoad();
    void replaceFieldDefs();
    void addLoadedField(const TFieldDef& def, TFieldKind kind, const std::string& displayLabel,
                        const std::string& editMask, int displayWidth, const std::string& defaultExpression);
    size_t recordDataSize() const { return stride_; }
    // clear: zero the whole slot (needed unless the caller writes every field's null indicator and no
    // field holds a text reference).
    void newLoadRecord(bool clear = true);
    void newOlderVersion();
    void setActiveStatus(int status);
    uint8_t* pendingRecord() { return data_ + count_ * stride_; }
    void commitLoadRecord() {
        uint8_t* rec = pendingRecord();
        record::MarkInTable(rec);
        if (record::IsDeleted(rec) || deletedCount_)
            commitWithDeleted();
        ++count_;
        accessTarget_ = TAccessTarget::PendingRecord;
    }
    void commitWithDeleted();
    // Makes room for the record at count_ and has its pages ready in batches.
    void prepareRecordSlot() {
        if (count_ == capacity_)
            reserveRecords(capacity_ + capacity_ / 2 + 16);
        if ((count_ + 1) * stride_ > prefaulted_)
            prefaultAhead();
    }
    void prefaultAhead();
    // Room for n more records after the last one (a run of records parsed straight into their slots).
    void reserveRecordSlots(size_t n) {
        if (count_ + n > capacity_)
            reserveRecords(std::max(count_ + n, capacity_ + capacity_ / 2 + 16));
    }
    // Has the pages of the record block's bytes [from, to) ready; safe to call from several threads on
    // disjoint ranges.
    void prefaultBytes(size_t from, size_t to) const;
    // n records were parsed straight into the slots from the pending one on, each marked as in the
    // table and none deleted, while no record is deleted: they join the table as commitLoadRecord
    // would add them one by one.
    void commitRecordRun(size_t n) {
        count_ += n;
        accessTarget_ = TAccessTarget::PendingRecord;
    }
    // The record in the pending slot was filled in directly: nothing of the side pool or the older
    // versions belongs to it, so discarding it takes nothing else away.
    void markPendingRecord() {
        pendingPoolMark_ = pool_.size();
        pendingVersionMark_ = versions_.size();
        pendingLastVersion_ = 0;
    }
    void discardLoadRecord();
    void beginSave();
    void endSave();

    bool active_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool ignoreReadOnly_ = false;
    bool ignoreAutoInc_ = false;
    std::vector<TFieldDef> fieldDefs_;
    std::vector<std::unique_ptr<TField>> fields_;
    std::vector<TIndexDef> indexDefs_;
    std::vector<std::vector<uint32_t>> indexOrders_;

    // record store
    uint8_t* data_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    size_t stride_ = 0;
    std::vector<uint8_t> versions_; // older record versions, stride_ each
    std::vector<std::string> pool_; // text and byte values
    std::vector<uint32_t> visible_; // visible row -> record index; empty while none is deleted
    size_t deletedCount_ = 0;
    size_t prefaulted_ = 0;                        // bytes of the record block known to be backed by memory
    std::unordered_map<uint64_t, uint32_t> older_; // record or version key -> next older version + 1
    int64_t highestAutoInc_ = 0;
    uint64_t generation_ = 1;

    // Which record typed access works on.
    enum class TAccessTarget : uint8_t {
        CurrentRecord, // the current record of navigation
        PendingRecord, // while loading: the record being read, in the slot after the last record
        OlderVersion,  // while loading: an older version of it (activeVersion_)
    };
    TAccessTarget accessTarget_ = TAccessTarget::CurrentRecord;
    size_t activeVersion_ = 0;      // byte offset in versions_ of the OlderVersion target
    size_t pendingLastVersion_ = 0; // the newest older version of the pending record (+1; 0 = none)
    bool lockHeld_ = false;
    bool bookmarkTaken_ = false;
    TMemTableMark bookmark_;
    size_t pendingPoolMark_ = 0;
    size_t pendingVersionMark_ = 0;

    int64_t currentRow_ = -1;
    bool atEnd_ = true;

    std::vector<TMemTableView*> views_;
    int viewSuspend_ = 0;
    bool viewsDirty_ = false;
    bool viewsActiveDirty_ = false;

    int savedRecordCount_ = 0;
    bool savedCompletely_ = true;

    std::recursive_mutex lock_;

    // remembered by begin-load and begin-save
    bool savedPersistent_ = false;
    bool savedEnableIndexes_ = true;
    bool saveStarted_ = false;
};

class TMemTable : public TCustomMemTable {
public:
    TMemTable();
    ~TMemTable() override;

private:
    // The table's own default format until another is assigned.
    std::unique_ptr<TCustomStreamFormat> ownFormat_;
};
