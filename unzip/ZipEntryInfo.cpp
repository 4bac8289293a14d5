/*
 * Reads ZIP central directory records and local headers into TZipEntryInfo, turns the stored name
 * bytes into a UTF-8 folder and file name, walks the extra field for Zip64, Unicode path and AES
 * blocks, and clamps DOS timestamps into range. Values too wide for their header fields live in
 * the narrow field as a marker plus a Zip64 block; getters pick the block's value only when both
 * are present, and setters split a value the same way. The readers set the narrow fields and the
 * name before the extra field, so Zip64 parsing can see the markers and a Unicode path block can
 * replace the header's name. TEndOfCentralDir follows the same marker rule for its own counts and
 * offsets.
 */
#include "ZipEntryInfo.h"

#include "BufferedFileStream.h"
#include "CodePages.h"
#include "LittleEndian.h"

#include <cstring>
#include <vector>

namespace {

using unzip::detail::get16;
using unzip::detail::get32;
using unzip::detail::get64;

using namespace unzip::format;

// Case folding good enough to compare Windows-1252 text without regard to case.
char32_t foldCase(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // Latin-1 capitals 0xC0 to 0xDE, skipping 0xD7, which is not a letter; each lowercase form
    // lies 32 code points higher.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    // Three Windows-1252 capitals outside Latin-1 whose lowercase form is the next code point;
    // 0x178 pairs with 0xFF.
    if (c == 0x160 || c == 0x152 || c == 0x17D)
        return c + 1;
    if (c == 0x178)
        return 0xFF;
    return c;
}

// The stored bytes read in the OEM code page, when that text survives the trip to the ANSI code page
// and back (compared without regard to case). Such names were written by tools using the OEM page.
bool oemRoundTrip(std::string_view stored, std::string& utf8) {
    std::string ansi;
    ansi.reserve(stored.size());
    for (unsigned char b : stored) {
        // Each byte goes OEM to Unicode to ANSI; a character with no ANSI form becomes '?'.
        auto a = codepage::UnicodeToAnsi(codepage::OemToUnicode(b));
        ansi.push_back(static_cast<char>(a ? *a : '?'));
    }
    // The way back compares each rebuilt byte with the stored one, both read as ANSI and case
    // folded; a '?' from an unmappable byte fails here unless the stored byte was itself '?'.
    for (size_t i = 0; i < ansi.size(); ++i) {
        auto o = codepage::UnicodeToOem(codepage::AnsiToUnicode(static_cast<unsigned char>(ansi[i])));
        const unsigned char back = o ? *o : '?';
        if (foldCase(codepage::AnsiToUnicode(back)) !=
            foldCase(codepage::AnsiToUnicode(static_cast<unsigned char>(stored[i]))))
            return false;
    }
    utf8 = codepage::AnsiToUtf8(ansi);
    return true;
}

// Every byte has a character in the OEM code page, so bytes that are not UTF-8 still decode, without
// loss: a file entry must never lose its name (an empty name would make it a folder entry).
std::string utf8OrOem(std::string_view bytes) {
    return codepage::IsValidUtf8(bytes) ? std::string(bytes) : codepage::OemToUtf8(bytes);
}

void normaliseSeparators(std::string& s) {
    for (char& c : s)
        if (c == '\\')
            c = '/';
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx); "é" stored as C3 A9 counts
// as 1.
size_t countChars(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace

uint32_t SanitizeDosDateTime(uint32_t v) {
    const unsigned time = v & 0xFFFF, date = v >> 16;
    // DOS layout: hour in bits 11-15, minute in bits 5-10, seconds halved in bits 0-4; the date
    // has year-1980 in bits 9-15, month in bits 5-8 and day in bits 0-4.
    unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    unsigned year = (date >> 9) + 1980, month = (date >> 5) & 15, day = date & 31;
    bool clamped = false;
    auto clampMax = [&](unsigned& x, unsigned max) {
        if (x > max) {
            x = max;
            clamped = true;
        }
    };
    auto clampMin = [&](unsigned& x, unsigned min) {
        if (x < min) {
            x = min;
            clamped = true;
        }
    };
    clampMax(hour, 23);
    clampMax(minute, 59);
    // The 5-bit field can hold 31, which doubles to 62; it clamps to 59 and is stored again as 29.
    clampMax(second, 59);
    // Seven year bits reach 2107, so years above 2099 are clamped. Day needs no upper clamp
    // because its 5 bits stop at 31.
    clampMax(year, 2099);
    clampMin(month, 1);
    clampMax(month, 12);
    clampMin(day, 1);
    // An in-range value comes back bit for bit; only a clamped one is rebuilt. For example, minute
    // 60 becomes 59 and the other fields are repacked unchanged.
    if (!clamped)
        return v;
    const uint32_t newTime = hour << 11 | minute << 5 | second / 2;
    const uint32_t newDate = (year - 1980) << 9 | month << 5 | day;
    return newDate << 16 | newTime;
}

bool HasDrivePrefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

void SplitEntryName(std::string_view name, std::string& folder, std::string& fileName) {
    const size_t lastSlash = name.rfind('/');
    // With no slash, the whole name is the file name, though a drive prefix can still give a
    // folder below.
    if (lastSlash == std::string_view::npos)
        fileName = std::string(name);
    else if (countChars(name) < 4 && lastSlash + 1 != name.size())
        fileName = std::string(name); // a short name such as "a/b" stays whole
    else
        fileName = std::string(name.substr(lastSlash + 1));
    // ':' is an ordinary character in a file name; only a drive letter's ("C:") ends a folder.
    size_t lastSep = lastSlash;
    // "C:file" has no slash, so lastSep points at the colon: the folder becomes "C:/" and the file
    // name stays "C:file".
    if (lastSep == std::string_view::npos && HasDrivePrefix(name))
        lastSep = 1;
    if (lastSep == std::string_view::npos) {
        folder.clear();
        return;
    }
    // "docs/readme.txt" gives folder "docs/" and file "readme.txt"; the directory entry "docs/"
    // gives folder "docs/" and an empty file name.
    folder = std::string(name.substr(0, lastSep + 1));
    // Drop a final separator that follows an ordinary character, then end with exactly one.
    if (folder.size() >= 2 && folder.back() == '/' && folder[folder.size() - 2] != '/' &&
        folder[folder.size() - 2] != ':')
        folder.pop_back();
    // A folder ending in "//" or ":/" keeps that ending. One that ended in a drive colon gets a
    // slash appended, so "C:" becomes "C:/".
    if (folder.back() != '/')
        folder.push_back('/');
}

void TZipEntryInfo::Assign(const TZipEntryInfo& o) {
    // Self-assignment returns early, so the owned blocks below are not rebuilt from the object
    // they replace.
    if (this == &o)
        return;
    VersionMadeBy = o.VersionMadeBy;
    VersionNeeded = o.VersionNeeded;
    Flags = o.Flags;
    LastModified = o.LastModified;
    Crc32 = o.Crc32;
    CompressedSize32 = o.CompressedSize32;
    UncompressedSize32 = o.UncompressedSize32;
    NameLength = o.NameLength;
    CentralExtraLength = o.CentralExtraLength;
    LocalExtraLength = o.LocalExtraLength;
    FileCommentLength = o.FileCommentLength;
    DiskNumberStart16 = o.DiskNumberStart16;
    InternalAttributes = o.InternalAttributes;
    ExternalAttributes = o.ExternalAttributes;
    LocalHeaderOffset32 = o.LocalHeaderOffset32;
    CentralRecordOffset = o.CentralRecordOffset;
    FileName = o.FileName;
    Folder = o.Folder;
    // Each owned extra block is copied into a new allocation, so the two entries never share a
    // block, and a source without one leaves this entry without one.
    Zip64 = o.Zip64 ? std::make_unique<TZip64Values>(*o.Zip64) : nullptr;
    Aes = o.Aes ? std::make_unique<TAesExtra>(*o.Aes) : nullptr;
    UnicodePath = o.UnicodePath ? std::make_unique<TUnicodePathExtra>(*o.UnicodePath) : nullptr;
    EncryptionStrength = o.EncryptionStrength;
    FileComment = o.FileComment;
    MatchFlag = o.MatchFlag;
    FileIsOK = o.FileIsOK;
    Selected = o.Selected;
    OEMConvert = o.OEMConvert;
    CentralExtraPosition = o.CentralExtraPosition;
    CentralExtraLengthRead = o.CentralExtraLengthRead;
    Zip64BlockLength = o.Zip64BlockLength;
    CompressionMethod = o.CompressionMethod;
    AesMethod = o.AesMethod;
}

uint64_t TZipEntryInfo::CompressedSize() const {
    // A marker without a Zip64 block yields the marker value itself, and a Zip64 value whose
    // narrow field is not the marker is ignored.
    return CompressedSize32 == kZip64Marker32 && Zip64 ? Zip64->CompressedSize : CompressedSize32;
}
uint64_t TZipEntryInfo::UncompressedSize() const {
    return UncompressedSize32 == kZip64Marker32 && Zip64 ? Zip64->UncompressedSize : UncompressedSize32;
}
uint64_t TZipEntryInfo::LocalHeaderOffset() const {
    return LocalHeaderOffset32 == kZip64Marker32 && Zip64 ? Zip64->LocalHeaderOffset : LocalHeaderOffset32;
}
uint32_t TZipEntryInfo::DiskNumberStart() const {
    return DiskNumberStart16 == kZip64Marker16 && Zip64 ? Zip64->DiskNumberStart : DiskNumberStart16;
}

namespace {
// Values at or above the marker go into the Zip64 block, created on demand, and the narrow field
// holds the marker. A smaller value is stored directly and leaves any old Zip64 value in place,
// which the getters then ignore.
template <class Field>
void setWide(std::unique_ptr<TZip64Values>& zip64, Field& field, uint64_t value, uint64_t marker,
             uint64_t TZip64Values::*slot) {
    if (value >= marker) {
        if (!zip64)
            zip64 = std::make_unique<TZip64Values>();
        (*zip64).*slot = value;
        field = static_cast<Field>(marker);
    } else {
        field = static_cast<Field>(value);
    }
}
} // namespace

void TZipEntryInfo::SetCompressedSize(uint64_t v) {
    setWide(Zip64, CompressedSize32, v, kZip64Marker32, &TZip64Values::CompressedSize);
}
void TZipEntryInfo::SetUncompressedSize(uint64_t v) {
    setWide(Zip64, UncompressedSize32, v, kZip64Marker32, &TZip64Values::UncompressedSize);
}
void TZipEntryInfo::SetLocalHeaderOffset(uint64_t v) {
    setWide(Zip64, LocalHeaderOffset32, v, kZip64Marker32, &TZip64Values::LocalHeaderOffset);
}
void TZipEntryInfo::SetDiskNumberStart(uint32_t v) {
    if (v >= kZip64Marker16) {
        if (!Zip64)
            Zip64 = std::make_unique<TZip64Values>();
        Zip64->DiskNumberStart = v;
        DiskNumberStart16 = kZip64Marker16;
    } else {
        DiskNumberStart16 = static_cast<uint16_t>(v);
    }
}

void TZipEntryInfo::SetStoredName(std::string_view storedView) {
    std::string stored(storedView);
    normaliseSeparators(stored);
    std::string name;
    // The OEM round trip applies only without the UTF-8 flag, with OEMConvert set to oemFlexible,
    // and when the made-by word lacks some of the 0x0B00 bits; otherwise the bytes are kept as
    // UTF-8 or read as OEM.
    if ((Flags & kFlagUtf8Name) == 0 && OEMConvert == oemFlexible && (VersionMadeBy & 0x0B00) != 0x0B00 &&
        oemRoundTrip(stored, name)) {
        // name set by the round trip
    } else {
        name = utf8OrOem(stored);
    }
    SplitEntryName(name, Folder, FileName);
    // The length is counted in code points, not bytes, and is narrowed to 16 bits.
    NameLength = static_cast<uint16_t>(countChars(Folder) + countChars(FileName));
}

void TZipEntryInfo::ParseExtraField(const uint8_t* data, size_t size) {
    size_t pos = 0;
    while (pos + 4 <= size) {
        const uint16_t tag = get16(data + pos), blockSize = get16(data + pos + 2);
        const uint8_t* body = data + pos + 4;
        // avail clamps a block to the bytes that are left, so a truncated last block is read only
        // within the data. pos still advances by the declared size, which ends the loop after an
        // oversized block.
        const size_t avail = std::min<size_t>(blockSize, size - pos - 4);
        if (tag == kExtraZip64) {
            if (!Zip64)
                Zip64 = std::make_unique<TZip64Values>();
            Zip64BlockLength = static_cast<uint16_t>(4 + blockSize);
            size_t p = 0;
            // Zip64 values appear only for narrow fields holding the marker, in the fixed order
            // uncompressed, compressed, offset, disk. If only the compressed size is the marker,
            // its 8 bytes start the body.
            if (UncompressedSize32 == kZip64Marker32 && p + 8 <= avail) {
                Zip64->UncompressedSize = get64(body + p);
                p += 8;
            }
            if (CompressedSize32 == kZip64Marker32 && p + 8 <= avail) {
                Zip64->CompressedSize = get64(body + p);
                p += 8;
            }
            if (LocalHeaderOffset32 == kZip64Marker32 && p + 8 <= avail) {
                Zip64->LocalHeaderOffset = get64(body + p);
                p += 8;
            }
            if (DiskNumberStart16 == kZip64Marker16 && p + 4 <= avail)
                Zip64->DiskNumberStart = get32(body + p);
        } else if (tag == kExtraUnicodePath && avail >= 5 && avail == blockSize) {
            UnicodePath = std::make_unique<TUnicodePathExtra>();
            UnicodePath->Size = blockSize;
            UnicodePath->Version = body[0];
            UnicodePath->NameCrc = get32(body + 1);
            // The block promises UTF-8: a name that is not keeps the header's name.
            std::string name(reinterpret_cast<const char*>(body + 5), avail - 5);
            if (codepage::IsValidUtf8(name)) {
                normaliseSeparators(name);
                SplitEntryName(name, Folder, FileName);
                NameLength = static_cast<uint16_t>(countChars(Folder) + countChars(FileName));
            }
        } else if (tag == kExtraAes && avail >= 7) {
            Aes = std::make_unique<TAesExtra>();
            Aes->Size = blockSize;
            Aes->VendorVersion = get16(body);
            Aes->VendorId[0] = static_cast<char>(body[2]);
            Aes->VendorId[1] = static_cast<char>(body[3]);
            Aes->Strength = body[4];
            Aes->Method = get16(body + 5);
        }
        pos += 4 + static_cast<size_t>(blockSize);
    }
}

namespace {
// Reads the extra field at the stream's position and walks it; the stream returns to where it was.
void readExtra(TZipEntryInfo& e, TBufferedFileStream& s, uint16_t length) {
    const uint64_t back = s.Position();
    std::vector<uint8_t> extra(length);
    // got can be less than length at the end of the stream, and only the bytes actually read are
    // parsed.
    const size_t got = s.Read(extra.data(), length);
    e.ParseExtraField(extra.data(), got);
    // The caller is left at the start of the extra field, not past it, so skipping the extra field
    // and the comment is up to the caller.
    s.SetPosition(back);
}

void applyAesMethod(TZipEntryInfo& e) {
    if (e.CompressionMethod != kMethodAes)
        return;
    if (!e.Aes)
        e.Aes = std::make_unique<TAesExtra>(); // tag 0x9901, size 7, AE-1, "AE", strength 0, method 0
    e.EncryptionStrength = e.Aes->Strength;
    // Afterwards CompressionMethod holds the inner method taken from the AES block, and only
    // AesMethod records that the entry is AES-encrypted.
    e.CompressionMethod = e.Aes->Method;
    e.AesMethod = true;
}
} // namespace

bool TZipEntryInfo::ReadCentralRecord(TBufferedFileStream& s) {
    const uint64_t start = s.Position();
    uint8_t h[kCentralHeaderSize];
    // On a short read or wrong signature, the stream rewinds to where the record began and no
    // field of this entry has been changed yet.
    if (s.Read(h, kCentralHeaderSize) != kCentralHeaderSize || get32(h) != kCentralHeaderSignature) {
        s.SetPosition(start);
        return false;
    }
    const uint16_t nameLen = get16(h + 28);
    std::string stored(nameLen, '\0');
    if (s.Read(stored.data(), nameLen) != nameLen) {
        s.SetPosition(start);
        return false;
    }
    VersionMadeBy = get16(h + 4);
    VersionNeeded = get16(h + 6);
    Flags = get16(h + 8);
    CompressionMethod = get16(h + 10);
    LastModified = SanitizeDosDateTime(get32(h + 12));
    Crc32 = get32(h + 16);
    // The narrow sizes and offset are set before readExtra, because the Zip64 block is read only
    // for fields that hold the marker.
    CompressedSize32 = get32(h + 20);
    UncompressedSize32 = get32(h + 24);
    CentralExtraLength = get16(h + 30);
    FileCommentLength = get16(h + 32);
    DiskNumberStart16 = get16(h + 34);
    InternalAttributes = get16(h + 36);
    ExternalAttributes = get32(h + 38);
    LocalHeaderOffset32 = get32(h + 42);
    CentralRecordOffset = start;
    // The name is set before the extra field, so a valid Unicode path block overrides it.
    SetStoredName(stored);
    if (CentralExtraLength > 0) {
        CentralExtraPosition = s.Position();
        CentralExtraLengthRead = CentralExtraLength;
        readExtra(*this, s, CentralExtraLength);
    }
    applyAesMethod(*this);
    return true;
}

bool TZipEntryInfo::ReadLocalHeader(TBufferedFileStream& s) {
    const uint64_t start = s.Position();
    uint8_t h[kLocalHeaderSize];
    if (s.Read(h, kLocalHeaderSize) != kLocalHeaderSize || get32(h) != kLocalHeaderSignature) {
        s.SetPosition(start);
        return false;
    }
    const uint16_t nameLen = get16(h + 26);
    std::string stored(nameLen, '\0');
    if (s.Read(stored.data(), nameLen) != nameLen) {
        s.SetPosition(start);
        return false;
    }
    // A local header has no made-by word; zero lets the OEM round trip apply when the other
    // conditions hold.
    VersionMadeBy = 0;
    VersionNeeded = get16(h + 4);
    Flags = get16(h + 6);
    CompressionMethod = get16(h + 8);
    LastModified = SanitizeDosDateTime(get32(h + 10));
    Crc32 = get32(h + 14);
    CompressedSize32 = get32(h + 18);
    UncompressedSize32 = get32(h + 22);
    LocalExtraLength = get16(h + 28);
    FileCommentLength = 0;
    DiskNumberStart16 = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    CentralRecordOffset = 0;
    // Zeroing the offset keeps the Zip64 parser from expecting an offset slot in the local block;
    // the real header position is set once the extras are read.
    LocalHeaderOffset32 = 0;
    SetStoredName(stored);
    if (LocalExtraLength > 0)
        readExtra(*this, s, LocalExtraLength);
    SetLocalHeaderOffset(start);
    applyAesMethod(*this);
    return true;
}

uint32_t TEndOfCentralDir::EffectiveThisDisk() const {
    return ThisDisk == kZip64Marker16 && Zip64End ? Zip64End->ThisDisk : ThisDisk;
}
uint32_t TEndOfCentralDir::EffectiveCentralDirDisk() const {
    return CentralDirDisk == kZip64Marker16 && Zip64End ? Zip64End->CentralDirDisk : CentralDirDisk;
}
uint64_t TEndOfCentralDir::EffectiveTotalEntries() const {
    return TotalEntries == kZip64Marker16 && Zip64End ? Zip64End->TotalEntries : TotalEntries;
}
uint64_t TEndOfCentralDir::EffectiveCentralDirOffset() const {
    return CentralDirOffset == kZip64Marker32 && Zip64End ? Zip64End->CentralDirOffset : CentralDirOffset;
}

uint64_t TEndOfCentralDir::EffectiveCentralDirSize() const {
    return CentralDirSize == kZip64Marker32 && Zip64End ? Zip64End->CentralDirSize : CentralDirSize;
}

void TEndOfCentralDir::Reset() {
    ThisDisk = CentralDirDisk = EntriesThisDisk = TotalEntries = 0;
    CentralDirSize = CentralDirOffset = 0;
    CommentLength = 0;
    Comment.clear();
    CommentPosition = 0;
    Modified = false;
    Zip64End.reset();
    Zip64Locator.reset();
}
