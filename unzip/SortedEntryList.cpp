/*
 * Keeps TZipEntryInfo pointers in a vector ordered by Compare, whose key comes from the current
 * sort mode; ByNone orders by disk number and then by local header offset. Add places one entry by
 * binary search and applies the duplicate policy at once. Append followed by Sort defers both the
 * ordering and the duplicate check to a single pass. An owning list deletes its entries on Clear,
 * on destruction and when it drops a duplicate; a view only holds pointers into the owner's
 * entries.
 */
#include "SortedEntryList.h"

#include "CodePages.h"
#include "Exceptions.h"

#include <algorithm>
#include <cwctype>

namespace {

// When one name is a prefix of the other, the shorter name sorts first: "ab" comes before "abc".
int compareNoCase(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<wint_t>(std::towlower(static_cast<wint_t>(codepage::DecodeUtf8(a, i))));
        const auto cb = static_cast<wint_t>(std::towlower(static_cast<wint_t>(codepage::DecodeUtf8(b, j))));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

template <class T>
int cmp(T a, T b) {
    // Three-way result built only from operator<, so it works for any type that can be ordered
    // that way.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The ratio of compressed to uncompressed size in whole percent (rounded down; 0 for an empty entry).
// Computed in 128 bits: a damaged directory can pair any two 64-bit sizes, and the ratio then goes far
// beyond what an int (or a long double's exact range) holds.
unsigned __int128 ratePercent(const TZipEntryInfo& e) {
    const uint64_t u = e.UncompressedSize();
    if (u == 0)
        return 0;
    // Example: 30 compressed bytes of 200 uncompressed give 3000 / 200 = 15.
    return static_cast<unsigned __int128>(e.CompressedSize()) * 100 / u;
}

} // namespace

TSortedEntryList::TSortedEntryList(TZipSortMode mode, TDuplicates duplicates, bool ownsEntries)
    : mode_(mode), duplicates_(duplicates), owns_(ownsEntries) {}

TSortedEntryList::~TSortedEntryList() {
    Clear();
}

void TSortedEntryList::Clear() {
    if (owns_)
        for (auto* e : items_)
            delete e;
    items_.clear();
    hasZip64_ = false;
}

int TSortedEntryList::Compare(const TZipEntryInfo& a, const TZipEntryInfo& b) const {
    switch (mode_) {
    case TZipSortMode::ByName:
        return compareNoCase(a.Folder + a.FileName, b.Folder + b.FileName);
    case TZipSortMode::ByFileName:
        return compareNoCase(a.FileName, b.FileName);
    case TZipSortMode::ByDirectoryName:
        return compareNoCase(a.Folder, b.Folder);
    // The date and size modes pass b first, so the newest or largest entries sort first.
    case TZipSortMode::ByDate:
        return cmp(b.LastModified, a.LastModified);
    case TZipSortMode::ByCompressedSize:
        return cmp(b.CompressedSize(), a.CompressedSize());
    case TZipSortMode::ByUnCompressedSize:
        return cmp(b.UncompressedSize(), a.UncompressedSize());
    case TZipSortMode::ByRate:
        return cmp(ratePercent(b), ratePercent(a));
    case TZipSortMode::ByNone:
        break;
    }
    // Only ByNone reaches here. Two entries at the same disk and offset compare equal, so under
    // dupError two central records naming one local header make Add or Sort throw.
    if (int c = cmp(a.DiskNumberStart(), b.DiskNumberStart()))
        return c;
    return cmp(a.LocalHeaderOffset(), b.LocalHeaderOffset());
}

int TSortedEntryList::Add(TZipEntryInfo* entry) {
    auto less = [this](const TZipEntryInfo* x, const TZipEntryInfo* y) { return Compare(*x, *y) < 0; };
    // Entries mostly arrive in order: try the end first.
    auto it = items_.empty() || Compare(*items_.back(), *entry) < 0
                  ? items_.end()
                  : std::upper_bound(items_.begin(), items_.end(), entry, less);
    // Only the element just before the insertion point can be equal, because upper_bound passes
    // every equal key. Under dupAccept the entry is still inserted.
    if (it != items_.begin() && Compare(**(it - 1), *entry) == 0) {
        if (duplicates_ == dupError)
            throw EListError("Duplicate Object index");
        if (duplicates_ == dupIgnore) {
            // After a -1 return from an owning list, the caller's pointer is already deleted.
            if (owns_)
                delete entry;
            return -1;
        }
    }
    it = items_.insert(it, entry);
    if (entry->Zip64)
        hasZip64_ = true;
    return static_cast<int>(it - items_.begin());
}

int TSortedEntryList::Find(const TZipEntryInfo& key) const {
    auto less = [this](const TZipEntryInfo* x, const TZipEntryInfo& y) { return Compare(*x, y) < 0; };
    // With several equal keys, the index returned is that of the first one.
    auto it = std::lower_bound(items_.begin(), items_.end(), key, less);
    if (it != items_.end() && Compare(**it, key) == 0)
        return static_cast<int>(it - items_.begin());
    return -1;
}

TZipEntryInfo* TSortedEntryList::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("Index " + std::to_string(index) + " is out of range");
    return items_[static_cast<size_t>(index)];
}

void TSortedEntryList::SetSortMode(TZipSortMode mode) {
    mode_ = mode;
    Sort();
}

void TSortedEntryList::Append(TZipEntryInfo* entry) {
    items_.push_back(entry);
    if (entry->Zip64)
        hasZip64_ = true;
}

void TSortedEntryList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const TZipEntryInfo* x, const TZipEntryInfo* y) { return Compare(*x, *y) < 0; });
    if (duplicates_ == dupAccept)
        return;
    // Neighbours are compared after the stable sort. Under dupError the first equal pair throws
    // before anything is deleted. Under dupIgnore the later entry of the pair is removed, and the
    // decrement checks the same index again, so a run of three equal keys shrinks to one.
    for (size_t i = 1; i < items_.size(); ++i) {
        if (Compare(*items_[i - 1], *items_[i]) != 0)
            continue;
        if (duplicates_ == dupError)
            throw EListError("Duplicate Object index");
        if (owns_)
            delete items_[i];
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
        --i;
    }
}
