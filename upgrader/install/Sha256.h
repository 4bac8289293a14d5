// SHA-256 as a stream (libcrypto underneath), and of a file read piece by piece: the release record
// pins packages and installed files by it, and neither is ever held in memory whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // The digest as 64 lowercase hexadecimal digits; the stream starts again afterwards.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of a file's first `limit` bytes read in 1 MiB pieces, and how many bytes it has: when the
// file holds more than `limit`, reading stops there and Size says limit + 1. nullopt with errno set
// when the file can't be read.
struct FileDigest {
    uint64_t Size = 0;
    std::string Sha256Hex;
};
std::optional<FileDigest> DigestFile(const std::filesystem::path& file, uint64_t limit = UINT64_MAX - 1);

// The whole digest of a byte string (small texts, tests).
std::string Sha256Hex(std::string_view bytes);
