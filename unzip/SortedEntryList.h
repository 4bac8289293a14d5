// Entry lists kept sorted by a comparison, inserting with a binary search, with a policy for equal
// keys. The component's own list sorts by local header position and refuses equal keys, which is how
// two central records naming the same local header are caught.
#pragma once

#include "ZipEntryInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

enum class TZipSortMode : uint8_t {
    ByName,
    ByFileName,
    ByDirectoryName,
    ByDate,
    ByCompressedSize,
    ByUnCompressedSize,
    ByRate,
    ByNone
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TSortedEntryList {
public:
    // An owning list deletes its entries; a view only points at the owner's.
    TSortedEntryList(TZipSortMode mode, TDuplicates duplicates, bool ownsEntries);
    ~TSortedEntryList();
    TSortedEntryList(const TSortedEntryList&) = delete;
    TSortedEntryList& operator=(const TSortedEntryList&) = delete;

    // Inserts in sort order. Raises EListError "Duplicate Object index" under dupError; under
    // dupIgnore an equal entry is not inserted (and, when owned, deleted) and -1 returned.
    int Add(TZipEntryInfo* entry);
    // Appends without keeping the order: Sort() must follow before the list is used.
    void Append(TZipEntryInfo* entry);
    // Orders the entries (equal keys keep their order); under dupError raises EListError
    // "Duplicate Object index" when two keys are equal (the entries stay in the list).
    void Sort();
    // Index of an entry with the same key, or -1.
    int Find(const TZipEntryInfo& key) const;
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError "Index %d is out of range".
    TZipEntryInfo* Items(int index) const;
    TZipEntryInfo* operator[](int index) const { return Items(index); }
    void Clear();
    // Re-sorts the entries for another mode (stable for equal keys).
    void SetSortMode(TZipSortMode mode);
    TZipSortMode SortMode() const { return mode_; }
    bool HasZip64() const { return hasZip64_; }

    // <0, 0, >0 as a sorts before, with, or after b.
    int Compare(const TZipEntryInfo& a, const TZipEntryInfo& b) const;

private:
    std::vector<TZipEntryInfo*> items_;
    TZipSortMode mode_;
    TDuplicates duplicates_;
    bool owns_;
    bool hasZip64_ = false;
};
