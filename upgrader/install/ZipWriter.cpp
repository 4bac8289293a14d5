/*
 * Writes a ZIP archive to a file in one forward pass. Begin writes an entry's local header with
 * the CRC and sizes left blank, Write appends the entry's bytes as the caller produced them, and
 * End writes the CRC and sizes back into that header with pwrite. Each entry's details stay in
 * entries_, from which Finish builds the central directory, then fsyncs and closes the file. Per
 * entry the order is Begin, any Writes, then End; Finish comes once, after the last End. position_
 * counts the bytes written, so each header's offset is known without seeking.
 */
#include "ZipWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Little-endian fields, appended.
void u16(std::string& s, uint64_t v) {
    // The low byte goes first, so u32 of 0x04034b50 appends the bytes 50 4B 03 04.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void u32(std::string& s, uint64_t v) {
    u16(s, v & 0xFFFF);
    u16(s, (v >> 16) & 0xFFFF);
}
void u64(std::string& s, uint64_t v) {
    u32(s, v & 0xFFFFFFFF);
    u32(s, v >> 32);
}

// Besides being the 32-bit limit, this value in a size or offset field tells readers the real
// value is in the Zip64 extra field.
constexpr uint32_t kMax32 = 0xFFFFFFFF;
// An entry whose data may come near 4 GiB gets Zip64 sizes from the start: deflate can grow
// incompressible data by a few bytes per 16 KiB block, far less than this margin.
constexpr uint64_t kZip64SizeFrom = 0xF0000000;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 45; // Unix, format 4.5 (Zip64)
constexpr uint16_t kNeeded = 20, kNeededZip64 = 45;
constexpr uint16_t kUtf8Names = 1 << 11;

// DOS time packs year-1980 into bits 25-31, month into 21-24, day into 16-20, hour into 11-15,
// minute into 5-10 and seconds/2 into 0-4; for example 02:30:10 gives (2<<11)|(30<<5)|5 in the low
// half.
uint32_t dosTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(std::max<int64_t>(seconds, 315532800)); // 1980-01-01
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // In a time zone west of UTC, the clamped instant still falls in 1979 locally, which DOS time
    // cannot hold.
    if (tm.tm_year < 80) {
        tm.tm_year = 80;
        tm.tm_mon = 0;
        tm.tm_mday = 1;
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    }
    return static_cast<uint32_t>(((tm.tm_year - 80) << 25) | ((tm.tm_mon + 1) << 21) | (tm.tm_mday << 16) |
                                 (tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

[[noreturn]] void fail(const std::filesystem::path& path, const char* what) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

} // namespace

// O_TRUNC empties an existing file; a failed open throws with the errno text.
ZipWriter::ZipWriter(const std::filesystem::path& file)
    : path_(file), fd_(posixio::openFd(file, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
    if (!fd_)
        fail(path_, "cannot create");
}

void ZipWriter::put(const std::string& bytes) {
    if (!posixio::writeAll(fd_.get(), bytes.data(), bytes.size()))
        fail(path_, "cannot write");
    position_ += bytes.size();
}

// Whether the entry uses Zip64 sizes is fixed here, because the header's length cannot change once
// data follows it. The result is the header's offset and length.
ZipWriter::Placed ZipWriter::Begin(const Entry& entry) {
    Central c;
    c.entry = entry;
    c.dosTime = entry.DosTime ? *entry.DosTime : dosTime(entry.ModifiedTime);
    c.offset = position_;
    c.zip64Sizes = entry.SizeHint >= kZip64SizeFrom;
    std::string h;
    u32(h, 0x04034b50);
    u16(h, c.zip64Sizes ? kNeededZip64 : kNeeded);
    u16(h, kUtf8Names);
    u16(h, entry.Method);
    u32(h, c.dosTime);
    u32(h, 0); // CRC and sizes: patched by End
    u32(h, c.zip64Sizes ? kMax32 : 0);
    u32(h, c.zip64Sizes ? kMax32 : 0);
    u16(h, entry.Name.size());
    // 20 bytes: the extra field's 2-byte id and 2-byte length, then two 8-byte sizes.
    u16(h, c.zip64Sizes ? 20 : 0);
    h += entry.Name;
    if (c.zip64Sizes) {
        u16(h, 0x0001);
        u16(h, 16);
        u64(h, 0);
        u64(h, 0);
    }
    put(h);
    entries_.push_back(std::move(c));
    return {entries_.back().offset, h.size()};
}

void ZipWriter::Write(const void* data, size_t size) {
    if (!posixio::writeAll(fd_.get(), data, size))
        fail(path_, "cannot write");
    position_ += size;
}

// End always works on the newest entry. pwrite leaves the file offset, and so position_, where it
// was.
void ZipWriter::End(uint32_t crc, uint64_t compressed, uint64_t size) {
    Central& c = entries_.back();
    c.crc = crc;
    c.compressed = compressed;
    c.size = size;
    if (!c.zip64Sizes && (compressed >= kMax32 || size >= kMax32))
        throw std::runtime_error(c.entry.Name + " grew past 4 GiB while it was packed");
    std::string fields;
    u32(fields, crc);
    u32(fields, c.zip64Sizes ? kMax32 : compressed);
    u32(fields, c.zip64Sizes ? kMax32 : size);
    // Offset 14 is the CRC field, after the signature (4 bytes), version, flags and method (2
    // each) and the time (4).
    if (::pwrite(fd_.get(), fields.data(), fields.size(), static_cast<off_t>(c.offset + 14)) !=
        static_cast<ssize_t>(fields.size()))
        fail(path_, "cannot write");
    if (c.zip64Sizes) {
        std::string sizes;
        u64(sizes, size);
        u64(sizes, compressed);
        // The Zip64 sizes lie after the 30-byte fixed header, the name and the extra field's
        // 4-byte id and length.
        const off_t at = static_cast<off_t>(c.offset + 30 + c.entry.Name.size() + 4);
        if (::pwrite(fd_.get(), sizes.data(), sizes.size(), at) != static_cast<ssize_t>(sizes.size()))
            fail(path_, "cannot write");
    }
}

void ZipWriter::Finish() {
    const uint64_t directoryOffset = position_;
    std::string d;
    for (const Central& c : entries_) {
        std::string extra;
        // The central extra field holds only the values that overflowed, sizes before the offset.
        const bool bigSizes = c.zip64Sizes || c.size >= kMax32 || c.compressed >= kMax32;
        const bool bigOffset = c.offset >= kMax32;
        if (bigSizes || bigOffset) {
            std::string fields;
            if (bigSizes) {
                u64(fields, c.size);
                u64(fields, c.compressed);
            }
            if (bigOffset)
                u64(fields, c.offset);
            u16(extra, 0x0001);
            u16(extra, fields.size());
            extra += fields;
        }
        // The Unix mode goes in the high 16 bits of the external attributes.
        uint32_t external = (c.entry.Mode & 0xFFFF) << 16;
        if (S_ISDIR(c.entry.Mode))
            external |= 0x10; // the DOS folder bit as well
        u32(d, 0x02014b50);
        u16(d, kVersionMadeBy);
        u16(d, bigSizes || bigOffset ? kNeededZip64 : kNeeded);
        u16(d, kUtf8Names);
        u16(d, c.entry.Method);
        u32(d, c.dosTime);
        u32(d, c.crc);
        u32(d, bigSizes ? kMax32 : c.compressed);
        u32(d, bigSizes ? kMax32 : c.size);
        u16(d, c.entry.Name.size());
        u16(d, extra.size());
        u16(d, 0); // comment
        u16(d, 0); // disk
        u16(d, 0); // internal attributes
        u32(d, external);
        u32(d, bigOffset ? kMax32 : c.offset);
        d += c.entry.Name;
        d += extra;
        // Flushing every 1 MiB keeps memory bounded for archives with many entries.
        if (d.size() >= (1 << 20)) {
            put(d);
            d.clear();
        }
    }
    put(d);
    const uint64_t directorySize = position_ - directoryOffset;
    const uint64_t count = entries_.size();
    std::string end;
    // The Zip64 end record and its locator are needed once the count, offset or size no longer
    // fit. 44 is the record's length after its first 12 bytes, and the locator points back to the
    // record.
    if (count >= 0xFFFF || directoryOffset >= kMax32 || directorySize >= kMax32) {
        const uint64_t zip64End = position_;
        u32(end, 0x06064b50);
        u64(end, 44);
        u16(end, kVersionMadeBy);
        u16(end, kNeededZip64);
        u32(end, 0);
        u32(end, 0);
        u64(end, count);
        u64(end, count);
        u64(end, directorySize);
        u64(end, directoryOffset);
        u32(end, 0x07064b50);
        u32(end, 0);
        u64(end, zip64End);
        u32(end, 1);
    }
    u32(end, 0x06054b50);
    u16(end, 0);
    u16(end, 0);
    // The classic fields saturate at their maximum, which sends readers to the Zip64 record.
    u16(end, std::min<uint64_t>(count, 0xFFFF));
    u16(end, std::min<uint64_t>(count, 0xFFFF));
    u32(end, std::min<uint64_t>(directorySize, kMax32));
    u32(end, std::min<uint64_t>(directoryOffset, kMax32));
    u16(end, 0);
    put(end);
    if (::fsync(fd_.get()) != 0)
        fail(path_, "cannot write");
    fd_.reset();
}
