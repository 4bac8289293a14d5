// Reads the tagged items of a binary table stream through a buffer of BufferSize bytes.
#pragma once

#include "Exceptions.h"
#include "Extended.h"
#include "Stream.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace detail {

enum : uint8_t {
    tagNull = 0x00,
    tagList = 0x01,
    tagInt8 = 0x02,
    tagInt16 = 0x03,
    tagInt32 = 0x04,
    tagExtended = 0x05,
    tagString = 0x06,
    tagFalse = 0x08,
    tagTrue = 0x09,
    tagLString = 0x0C,
    tagWString = 0x12,
    tagInt64 = 0x13,
    tagUtf8String = 0x14,
};

[[noreturn]] void ThrowReadError();     // "Stream read error"
[[noreturn]] void ThrowPropertyError(); // "Invalid property value"

class TItemReader {
public:
    TItemReader(TStream& stream, size_t bufferSize);
    // Puts the stream back just after the last byte consumed.
    ~TItemReader();
    TItemReader(const TItemReader&) = delete;
    TItemReader& operator=(const TItemReader&) = delete;

    // Offset in the stream just after the last byte consumed.
    int64_t Position() const { return streamPos_ - static_cast<int64_t>(end_ - pos_); }

    void ReadBytes(void* out, size_t n) {
        if (end_ - pos_ >= n) {
            std::memcpy(out, buf_.data() + pos_, n);
            pos_ += n;
        } else {
            readBytesSlow(static_cast<uint8_t*>(out), n);
        }
    }
    uint8_t ReadByte() {
        ensure(1);
        return buf_[pos_++];
    }
    uint8_t PeekTag() {
        ensure(1);
        return buf_[pos_];
    }

    int32_t ReadInteger() {
        if (end_ - pos_ < 5)
            return readIntegerSlow();
        const uint8_t* p = buf_.data() + pos_;
        switch (p[0]) {
        case tagInt8:
            pos_ += 2;
            return static_cast<int8_t>(p[1]);
        case tagInt16: {
            int16_t v;
            std::memcpy(&v, p + 1, 2);
            pos_ += 3;
            return v;
        }
        case tagInt32: {
            int32_t v;
            std::memcpy(&v, p + 1, 4);
            pos_ += 5;
            return v;
        }
        default:
            ThrowPropertyError();
        }
    }

    double ReadFloat() {
        if (end_ - pos_ >= 11 && buf_[pos_] == tagExtended) {
            double d = ExtendedToDoubleFast(buf_.data() + pos_ + 1);
            pos_ += 11;
            return d;
        }
        return readFloatSlow();
    }
    // Up to n buffered bytes starting at the next unread one, reading more from the stream when fewer
    // are buffered; null when the stream ends first. Consume what was used with Skip.
    const uint8_t* Window(size_t n) {
        if (end_ - pos_ < n && !tryFill(n))
            return nullptr;
        return buf_.data() + pos_;
    }
    void Skip(size_t n) { pos_ += n; }
    // Reads in blocks of at least `size` bytes from now on (a bulk reader wants long runs of records).
    void GrowBuffer(size_t size) {
        if (size > buf_.size())
            buf_.resize(size);
    }
    // The unread bytes buffered, after topping the buffer up (from the block read ahead, else from the
    // stream) once it is half empty; fewer than a full buffer only near the end of the stream or before
    // a failure of it, which is raised when the bytes after the run are read.
    const uint8_t* BufferedRun(size_t& available) {
        if (end_ - pos_ < buf_.size() / 2 && !takeAhead())
            topUp();
        available = end_ - pos_;
        return buf_.data() + pos_;
    }
    // Reads the stream's next block (the bytes after the buffered ones, a buffer's worth) into a second
    // buffer, leaving room for `keep` unread bytes in front of it. Meant for another thread while the
    // bytes buffered now are being parsed: it touches nothing else of the reader, and what the reader
    // reports (Position) does not change until the block is taken. The reads that follow take the
    // block before the stream; a read that failed there fails when its bytes are due. Does nothing
    // while an earlier block is still pending.
    void ReadAhead(size_t keep);

    // A float item multiplied by 10000 and rounded to the nearest integer (ties to even), in the
    // item's own precision.
    int64_t ReadScaledMoney();

    bool ReadBoolean() { return ReadByte() == tagTrue; }

    void ReadListBegin() {
        if (ReadByte() != tagList)
            ThrowPropertyError();
    }
    void ReadListEnd() {
        if (ReadByte() != tagNull)
            ThrowPropertyError();
    }
    bool EndOfList() { return PeekTag() == tagNull; }

    // A string item as 8-bit text in the fixed ANSI code page (UTF-16 and UTF-8 items are converted).
    void ReadAnsi(std::string& out);
    std::string ReadAnsi() {
        std::string s;
        ReadAnsi(s);
        return s;
    }
    // A string item as UTF-8 text, after the ANSI conversion the format prescribes.
    std::string ReadText();
    // Consumes a string item without keeping it.
    void SkipString();
    // Consumes any one item by its tag (lists with their items).
    void SkipItem();

private:
    // Makes at least n bytes available (n <= buffer size) or fails with "Stream read error".
    void ensure(size_t n) {
        if (end_ - pos_ < n)
            fill(n);
    }
    void fill(size_t n);
    bool tryFill(size_t n);
    // The block read ahead becomes the buffer, with the unread bytes moved in front of it, when they
    // fit in the room left for them; returns whether it did.
    bool takeAhead();
    // Fills the buffer as far as the stream goes; a failure of the stream waits until its bytes are due.
    void topUp();
    // Up to n bytes that follow the buffered ones: from the block read ahead first, then the stream
    // (0 at its end). Advances streamPos_.
    size_t readMore(uint8_t* out, size_t n);
    void readBytesSlow(uint8_t* out, size_t n);
    int32_t readIntegerSlow();
    double readFloatSlow();
    // The payload of an integer or 64-bit integer item whose tag was consumed; other tags fail.
    int64_t readIntegerPayload(uint8_t tag);
    // Reads n payload bytes into out, growing it only as the bytes arrive.
    void readPayload(std::string& out, uint64_t n);
    void skipPayload(uint64_t n);

    TStream& stream_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    size_t end_ = 0;
    int64_t streamPos_ = 0; // stream offset just after the last byte in the buffer
    // Read ahead: ahead_[aheadPos_, aheadEnd_) are the stream bytes after streamPos_; aheadError_ what
    // the stream raised after them, raised when the bytes before it are used up.
    std::vector<uint8_t> ahead_;
    size_t aheadPos_ = 0;
    size_t aheadEnd_ = 0;
    std::exception_ptr aheadError_;
};

// Writes tagged items through a buffer of BufferSize bytes.
class TItemWriter {
public:
    TItemWriter(TStream& stream, size_t bufferSize);

    void WriteBytes(const void* data, size_t n);
    void WriteByte(uint8_t b) {
        if (pos_ == buf_.size())
            Flush();
        buf_[pos_++] = b;
    }
    void WriteInteger(int32_t v);
    void WriteFloat(double v);
    // value / 10000 as a float item, in extended precision where the host has it.
    void WriteScaledMoney(int64_t scaled);
    void WriteBoolean(bool v) { WriteByte(v ? tagTrue : tagFalse); }
    void WriteListBegin() { WriteByte(tagList); }
    void WriteListEnd() { WriteByte(tagNull); }
    // 8-bit text in the ANSI code page, by the string rule: 0x14 with UTF-8 when it has characters
    // outside ASCII, else 0x06 (up to 255 bytes) or 0x0C.
    void WriteAnsi(std::string_view ansi);
    // UTF-8 text: converted to the ANSI code page, then written by the string rule.
    void WriteText(std::string_view utf8);
    void Flush();

private:
    void writeExtended(const uint8_t bytes[10]);

    TStream& stream_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
};

} // namespace detail
