// One archive entry as read from its central record (or, during recovery, its local header), the
// end-of-central-directory record with its Zip64 companions, and the rules that turn stored names,
// dates and times into what the extraction uses.
//
// Names are UTF-8 inside the program. Both '/' and '\' separate folders in stored names (archives
// made on Windows by some tools use '\'); the decoded folder uses '/' and ends with one.
#pragma once

#include "ZipFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TBufferedFileStream;

enum TOEMConvert : uint8_t { oemNever, oemFlexible };

struct TZip64Values {
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t LocalHeaderOffset = 0;
    uint32_t DiskNumberStart = 0;
};

// The 11 bytes of an AES extra block (tag 0x9901).
struct TAesExtra {
    uint16_t Tag = unzip::format::kExtraAes;
    uint16_t Size = 7;
    uint16_t VendorVersion = 1; // 1: AE-1 (CRC kept), 2: AE-2 (CRC 0, authentication only)
    char VendorId[2] = {'A', 'E'};
    uint8_t Strength = 0; // 1, 2, 3: AES-128, -192, -256
    uint16_t Method = 0;  // the actual compression method
};

struct TUnicodePathExtra {
    uint16_t Tag = unzip::format::kExtraUnicodePath;
    uint16_t Size = 0;
    uint8_t Version = 0;
    uint32_t NameCrc = 0;
};

class TZipEntryInfo {
public:
    TZipEntryInfo() = default;
    TZipEntryInfo(const TZipEntryInfo& other) { Assign(other); }
    TZipEntryInfo& operator=(const TZipEntryInfo& other) {
        Assign(other);
        return *this;
    }
    void Assign(const TZipEntryInfo& other);

    uint16_t VersionMadeBy = 45;
    uint16_t VersionNeeded = 20;
    uint16_t Flags = 0;
    uint32_t LastModified = 0; // DOS time low word, DOS date high word (sanitised)
    uint32_t Crc32 = 0xFFFFFFFF;
    uint32_t CompressedSize32 = 0;
    uint32_t UncompressedSize32 = 0;
    uint16_t NameLength = 0;
    uint16_t CentralExtraLength = 0;
    uint16_t LocalExtraLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart16 = 0;
    uint16_t InternalAttributes = 1;
    uint32_t ExternalAttributes = 0x20;
    uint32_t LocalHeaderOffset32 = 0;
    uint64_t CentralRecordOffset = 0;
    std::string FileName; // without folder; empty for a directory entry
    std::string Folder;   // with a trailing '/', or empty
    std::unique_ptr<TZip64Values> Zip64;
    std::unique_ptr<TAesExtra> Aes;
    std::unique_ptr<TUnicodePathExtra> UnicodePath;
    uint8_t EncryptionStrength = 0; // 0 none or traditional; 1..3 AES
    std::string FileComment;
    bool MatchFlag = false, FileIsOK = false, Selected = false;
    TOEMConvert OEMConvert = oemFlexible;
    uint64_t CentralExtraPosition = 0;
    uint16_t CentralExtraLengthRead = 0;
    uint16_t Zip64BlockLength = 0;
    uint16_t CompressionMethod = 8;
    // The stored method was 99: the data is AES-encrypted and CompressionMethod is the AES block's.
    // (An AES block beside another method is a stray one and encrypts nothing.)
    bool AesMethod = false;

    // The 64-bit views: the Zip64 value when the 32-bit (16-bit) field holds its all-ones marker.
    uint64_t CompressedSize() const;
    uint64_t UncompressedSize() const;
    uint64_t LocalHeaderOffset() const;
    uint32_t DiskNumberStart() const;
    void SetCompressedSize(uint64_t value);
    void SetUncompressedSize(uint64_t value);
    void SetLocalHeaderOffset(uint64_t value);
    void SetDiskNumberStart(uint32_t value);

    // A folder entry's name ends with a slash. An entry without any name is no folder: it is
    // extracted as a file would be, and refused there for want of a file name.
    bool IsDirectory() const { return FileName.empty() && !Folder.empty(); }
    bool IsEncrypted() const { return (Flags & unzip::format::kFlagEncrypted) != 0; }
    // Whether the data must be decrypted: flag bit 0, or the AES method.
    bool NeedsDecryption() const { return IsEncrypted() || AesMethod; }
    uint8_t HostSystem() const { return static_cast<uint8_t>(VersionMadeBy >> 8); }
    // Folder plus file name, as the entry is named in lists and messages.
    std::string FullName() const { return Folder + FileName; }

    // Read one central record / local file header from the stream's position into this entry.
    // False (stream position restored) when the record is short or its signature is wrong.
    bool ReadCentralRecord(TBufferedFileStream& stream);
    bool ReadLocalHeader(TBufferedFileStream& stream);
    // Decodes stored name bytes by the entry's flags, host and OEM policy and splits the result.
    void SetStoredName(std::string_view stored);
    // Walks an extra field (central or local) and takes the Zip64, Unicode path and AES blocks.
    void ParseExtraField(const uint8_t* data, size_t size);
};

// Sanitises a DOS date (high word) and time (low word): out-of-range parts are clamped.
uint32_t SanitizeDosDateTime(uint32_t dosDateTime);
// Whether a name starts with a drive letter and ':' ("C:"), the one place where ':' separates.
bool HasDrivePrefix(std::string_view name);
// Splits a decoded name (separators already '/') into folder and file name.
void SplitEntryName(std::string_view name, std::string& folder, std::string& fileName);

struct TZip64EndRecord {
    uint32_t Signature = unzip::format::kZip64EndRecordSignature;
    uint64_t RecordSize = 0;
    uint16_t VersionMadeBy = 0, VersionNeeded = 0;
    uint32_t ThisDisk = 0, CentralDirDisk = 0;
    uint64_t EntriesThisDisk = 0, TotalEntries = 0, CentralDirSize = 0, CentralDirOffset = 0;
};

struct TZip64Locator {
    uint32_t Signature = unzip::format::kZip64LocatorSignature;
    uint32_t EndRecordDisk = 0;
    uint64_t EndRecordOffset = 0;
    uint32_t TotalDisks = 0;
};

class TEndOfCentralDir {
public:
    uint32_t Signature = unzip::format::kEndRecordSignature;
    uint16_t ThisDisk = 0;
    uint16_t CentralDirDisk = 0;
    uint16_t EntriesThisDisk = 0;
    uint16_t TotalEntries = 0;
    uint32_t CentralDirSize = 0;
    uint32_t CentralDirOffset = 0;
    uint16_t CommentLength = 0;
    std::string Comment;
    uint64_t CommentPosition = 0;
    bool Modified = false;
    std::unique_ptr<TZip64EndRecord> Zip64End;
    std::unique_ptr<TZip64Locator> Zip64Locator;

    uint32_t EffectiveThisDisk() const;
    uint32_t EffectiveCentralDirDisk() const;
    uint64_t EffectiveTotalEntries() const;
    uint64_t EffectiveCentralDirOffset() const;
    uint64_t EffectiveCentralDirSize() const;
    void Reset();
};
