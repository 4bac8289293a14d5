// A file opened by name and read or written through one buffer (8192 bytes unless its owner asks for
// another size).
// Opening modes follow the component's convention: access in the low 2 bits (0 read, 1 write,
// 2 read and write), sharing in bits 4 to 7 (0..4; Linux does not enforce sharing, the value is only
// validated), or fmCreate to create the file anew. Failures raise a plain Exception carrying the
// system's text for the error.
#pragma once

#include "PosixIo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TBufferedFileStream {
public:
    static constexpr uint16_t fmCreate = 0xFFFF;
    static constexpr uint16_t fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002;
    static constexpr uint16_t fmShareExclusive = 0x0010, fmShareDenyWrite = 0x0020, fmShareDenyRead = 0x0030,
                              fmShareDenyNone = 0x0040;

    TBufferedFileStream(const std::string& path, uint16_t mode, size_t bufferSize = 8192,
                        bool flushOnClose = false);
    // Takes ownership of an open descriptor (used for the temporary output files).
    TBufferedFileStream(int fd, bool forWriting, size_t bufferSize = 8192, bool flushOnClose = false);
    ~TBufferedFileStream(); // writes out pending data; never throws
    TBufferedFileStream(const TBufferedFileStream&) = delete;
    TBufferedFileStream& operator=(const TBufferedFileStream&) = delete;

    // Returns the bytes read (fewer at the end of the file).
    size_t Read(void* buffer, size_t count);
    // Returns the bytes written; fewer when the file refused them.
    size_t Write(const void* buffer, size_t count);
    // Large transfers in as few system calls as the file allows, without the buffer (pending output is
    // written first). Unlike Read and Write they count every byte that moved before a failure: the
    // caller can tell which part of its data made it.
    size_t ReadThrough(void* buffer, size_t count);
    size_t WriteThrough(const void* buffer, size_t count);
    uint64_t Position() const { return position_; }
    // A seek to the current position does nothing; any other writes out pending data first. A position
    // past the largest offset a file can have (2^63 - 1) is kept, and reads and writes there move
    // nothing, as at the end of the file: archive offsets come from the archive and may be damaged.
    void SetPosition(uint64_t position);
    uint64_t Size();
    // Writes out pending data; false when the file refused some of it.
    bool FlushBuffer();
    int Handle() const { return fd_.get(); }
    const std::string& Path() const { return path_; }

private:
    bool refill();

    enum class State { Unknown, Reading, Writing };
    posixio::UniqueFd fd_;
    std::string path_;
    std::vector<uint8_t> buffer_;
    size_t bufPos_ = 0, bufLen_ = 0; // reading: next byte and valid bytes; writing: pending bytes
    uint64_t position_ = 0;          // logical position
    State state_ = State::Unknown;
    bool writable_ = false, flushOnClose_ = false, wroteSomething_ = false;
    bool beyondFileRange_ = false; // the position is past the largest offset a file can have
};

// Throws the plain Exception for the last system error (errno).
[[noreturn]] void RaiseLastOSError();
