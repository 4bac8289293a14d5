// Random-access readers over a file or a memory buffer, for parsers that look at a few places of a
// possibly large file (executable headers) without loading all of it.
#pragma once

#include "PosixIo.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly count bytes at offset; false (out untouched or partly written) when they are not
    // all there.
    virtual bool Read(uint64_t offset, void* out, size_t count) const = 0;
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool Read(uint64_t offset, void* out, size_t count) const override;

private:
    std::span<const uint8_t> m_bytes;
};

// A file opened read-only; IsOpen() tells whether opening succeeded (reads fail otherwise).
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(const std::string& path);

    bool IsOpen() const { return m_fd.valid(); }
    uint64_t Size() const override { return m_size; }
    bool Read(uint64_t offset, void* out, size_t count) const override;

private:
    posixio::UniqueFd m_fd;
    uint64_t m_size = 0;
};
