// Writes a ZIP archive front to back: each entry's local header, its data, and at the end the central
// directory. Sizes and CRC are patched into the local header once the data is written (the file is
// seekable), so no data descriptors are needed. Zip64 records are written where sizes or offsets need
// them; everything is marked as made on Unix, the mode in the high half of the external attributes.
#pragma once

#include "PosixIo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class ZipWriter {
public:
    struct Entry {
        Entry() = default;
        Entry(std::string name, uint32_t mode, uint16_t method, int64_t modifiedTime, uint64_t sizeHint)
            : Name(std::move(name)), Mode(mode), Method(method), ModifiedTime(modifiedTime),
              SizeHint(sizeHint) {}
        std::string Name;                // '/'-separated; a folder's ends with '/'
        uint32_t Mode = 0;               // st_mode
        uint16_t Method = 0;             // 0 stored, 8 deflated
        int64_t ModifiedTime = 0;        // seconds since 1970, local time is used as the format asks
        uint64_t SizeHint = 0;           // the uncompressed size, to choose Zip64 before the data is written
        std::optional<uint32_t> DosTime; // the stored date and time as they are, instead of ModifiedTime
    };
    struct Placed {
        uint64_t Offset = 0;     // of the local header
        uint64_t HeaderSize = 0; // local header with name and extra field
    };

    // Creates (truncates) the file; std::runtime_error when it can't.
    explicit ZipWriter(const std::filesystem::path& file);

    Placed Begin(const Entry& entry);
    void Write(const void* data, size_t size);
    // Finishes the entry begun last with the data's CRC-32, stored size and uncompressed size.
    void End(uint32_t crc, uint64_t compressed, uint64_t size);
    // Writes the central directory and the end records and makes the file durable.
    void Finish();

private:
    struct Central {
        Entry entry;
        uint32_t dosTime = 0;
        uint64_t offset = 0;
        uint32_t crc = 0;
        uint64_t compressed = 0, size = 0;
        bool zip64Sizes = false;
    };
    void put(const std::string& bytes);

    std::filesystem::path path_;
    posixio::UniqueFd fd_;
    uint64_t position_ = 0;
    std::vector<Central> entries_;
};
