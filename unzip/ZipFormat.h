// The ZIP format's numbers, as the archive stores them: record signatures and fixed sizes, general
// purpose flag bits, compression methods, host systems and extra block tags. Every reader of the
// component takes them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzip::format {

// Record signatures ("PK" followed by two record-type bytes, read as a little-endian 32-bit value).
inline constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

// Fixed parts of the records, before their variable-length names, extra fields and comments.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndRecordSize = 22;
inline constexpr size_t kZip64EndRecordSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;
// A data descriptor with its optional signature: signature, CRC-32, compressed and uncompressed size.
inline constexpr size_t kDataDescriptorSize = 16;
// The longest archive comment (a 16-bit length) plus the end record: where the end record can be.
inline constexpr size_t kEndRecordSearchWindow = 65535 + kEndRecordSize;

// Offsets inside the local header: its method, and the two lengths that place the entry's data.
inline constexpr size_t kLocalMethodOffset = 8;
inline constexpr size_t kLocalNameLengthOffset = 26;
inline constexpr size_t kLocalExtraLengthOffset = 28;

// General purpose flag bits.
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008; // CRC and sizes follow the data
inline constexpr uint16_t kFlagUtf8Name = 0x0800;
// Implode's two settings: an 8 KiB window (else 4 KiB), and a literal tree (three trees, else two).
inline constexpr uint16_t kFlagImplodeBigWindow = 0x0002;
inline constexpr uint16_t kFlagImplodeLiteralTree = 0x0004;

// Compression methods.
inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodShrunk = 1;
inline constexpr uint16_t kMethodReducedFirst = 2; // 2..5: Reduce with factors 1..4
inline constexpr uint16_t kMethodReducedLast = 5;
inline constexpr uint16_t kMethodImploded = 6;
inline constexpr uint16_t kMethodDeflated = 8;
inline constexpr uint16_t kMethodAes = 99; // the real method is in the AES extra block

// Host systems (the high byte of "version made by").
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint8_t kHostMacOsX = 19;
// Entries made on these hosts keep a Unix mode in the high 16 bits of their external attributes.
inline constexpr bool IsUnixHost(uint8_t host) {
    return host == kHostUnix || host == kHostMacOsX;
}

// Extra block tags.
inline constexpr uint16_t kExtraZip64 = 0x0001;
inline constexpr uint16_t kExtraUnicodePath = 0x7075;
inline constexpr uint16_t kExtraAes = 0x9901;

// Markers in the 32-bit (16-bit) fields that defer to the Zip64 records.
inline constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
inline constexpr uint16_t kZip64Marker16 = 0xFFFF;

} // namespace unzip::format
