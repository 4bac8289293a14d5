// Shared helpers of the codec tests: running the archive tools, locating an entry's
// raw data through the central directory and its local header, raw inflate and SHA-256.
#pragma once

#include "LegacyDecoders.h"
#include "ScratchDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// Runs a shell command in `dir`; returns its exit status.
int runIn(const std::filesystem::path& dir, const std::string& command);

// The first entry of an archive as its central directory describes it, plus its raw (compressed,
// possibly encrypted) data taken from behind the local header.
struct RawEntry {
    uint16_t flags = 0, method = 0, dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0, uncompressedSize = 0;
    Bytes extra; // central extra field
    Bytes data;
};
RawEntry readFirstEntry(const std::filesystem::path& archive);

// Raw deflate stream to bytes; empty with ok=false on a zlib error.
Bytes inflateRaw(const Bytes& compressed, bool& ok);

std::string sha256Hex(const Bytes& bytes);

// Mixed test content: text-like runs and pseudo-random bytes from a fixed seed.
Bytes sampleContent(size_t size, uint32_t seed);

// CompressedInput over a byte vector that hands out at most `chunk` bytes per Read.
class VectorInput : public unzip::CompressedInput {
public:
    explicit VectorInput(const Bytes& bytes, size_t chunk = SIZE_MAX) : bytes_(bytes), chunk_(chunk) {}
    size_t Read(uint8_t* buffer, size_t max) override;

private:
    const Bytes& bytes_;
    size_t chunk_;
    size_t pos_ = 0;
};

// DecodedOutput that collects everything and remembers the largest block it was given.
class VectorOutput : public unzip::DecodedOutput {
public:
    void Write(const uint8_t* data, size_t size) override;
    Bytes bytes;
    size_t largestBlock = 0;
};

} // namespace codectest
