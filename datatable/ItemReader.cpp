/*
 * Implements the buffered reader and writer of tagged stream items. The reader keeps unread bytes
 * in buf_[pos_, end_) and keeps streamPos_ at the stream offset after the last buffered byte. A
 * block filled by ReadAhead is swapped in by takeAhead or drained by readMore before the stream is
 * read again. An exception caught while reading ahead is rethrown only when its bytes are due.
 * Items are decoded by tag, with slow paths for items that straddle the buffer's end. The writer
 * buffers bytes and passes them to the stream on Flush or when the buffer fills.
 */
#include "ItemReader.h"

#include "CodePages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace detail {

void ThrowReadError() {
    throw EReadError("Stream read error");
}
void ThrowPropertyError() {
    throw EReadError("Invalid property value");
}

// The buffer is empty at first, so the stream's current position is the offset after the last
// buffered byte.
TItemReader::TItemReader(TStream& stream, size_t bufferSize)
    : stream_(stream), buf_(std::max<size_t>(bufferSize, 16384)), streamPos_(stream.Position()) {}

TItemReader::~TItemReader() {
    // Bytes buffered or read ahead but never consumed are given back by seeking to Position().
    stream_.SetPosition(Position());
}

void TItemReader::fill(size_t n) {
    if (!tryFill(n))
        ThrowReadError();
}

bool TItemReader::tryFill(size_t n) {
    // The read-ahead block is used first. Only if it is absent, or still leaves fewer than n
    // bytes, does the stream get read.
    if (takeAhead() && end_ - pos_ >= n)
        return true;
    size_t have = end_ - pos_;
    // Compacting moves the unread bytes to the front, so reads append after them. For example,
    // pos_ 16000 and end_ 16384 leave 384 bytes at the front.
    if (pos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + pos_, have);
        pos_ = 0;
        end_ = have;
    }
    while (end_ < n) {
        size_t got = readMore(buf_.data() + end_, buf_.size() - end_);
        if (got == 0)
            return false;
        end_ += got;
    }
    return true;
}

void TItemReader::topUp() {
    // Reaching the end of the stream is not an error here. A thrown error is parked in aheadError_
    // so that readMore raises it once the buffered bytes are used.
    try {
        (void)tryFill(buf_.size());
    } catch (...) {
        aheadError_ = std::current_exception();
    }
}

void TItemReader::ReadAhead(size_t keep) {
    if (aheadPos_ < aheadEnd_ || aheadError_)
        return;
    // The block is at least one buffer long, and it keeps 16384 bytes of data beyond the room
    // reserved for keep.
    const size_t size = std::max(buf_.size(), keep + 16384);
    if (ahead_.size() != size)
        ahead_.resize(size);
    // The first keep bytes stay empty, so takeAhead can place the current unread bytes directly
    // before the new data.
    aheadPos_ = aheadEnd_ = keep;
    try {
        while (aheadEnd_ < ahead_.size()) {
            const size_t got = stream_.Read(ahead_.data() + aheadEnd_, ahead_.size() - aheadEnd_);
            if (got == 0)
                break;
            aheadEnd_ += got;
        }
    } catch (...) {
        aheadError_ = std::current_exception();
    }
}

bool TItemReader::takeAhead() {
    const size_t have = end_ - pos_;
    // This fails when no block is pending or the unread bytes exceed the reserved room.
    if (aheadPos_ == aheadEnd_ || have > aheadPos_)
        return false;
    // For example, with keep 100 and 60 unread bytes, those bytes go to ahead_[40, 100), and pos_
    // becomes 40.
    std::memcpy(ahead_.data() + aheadPos_ - have, buf_.data() + pos_, have);
    // After the swap, the old buffer becomes the storage for the next read-ahead.
    buf_.swap(ahead_);
    pos_ = aheadPos_ - have;
    end_ = aheadEnd_;
    // The buffered range now extends by the length of the block, so the offset after it moves by
    // that much.
    streamPos_ += static_cast<int64_t>(aheadEnd_ - aheadPos_);
    aheadPos_ = aheadEnd_ = 0;
    return true;
}

size_t TItemReader::readMore(uint8_t* out, size_t n) {
    size_t got = 0;
    if (aheadPos_ < aheadEnd_) {
        got = std::min(n, aheadEnd_ - aheadPos_);
        std::memcpy(out, ahead_.data() + aheadPos_, got);
        aheadPos_ += got;
    } else if (aheadError_) {
        std::exception_ptr e = std::move(aheadError_);
        aheadError_ = nullptr;
        std::rethrow_exception(e);
    } else {
        got = stream_.Read(out, n);
    }
    streamPos_ += static_cast<int64_t>(got);
    return got;
}

// The buffered bytes are copied out first. The whole buffer is then refilled each time it empties,
// until n bytes are delivered.
void TItemReader::readBytesSlow(uint8_t* out, size_t n) {
    while (n > 0) {
        if (pos_ == end_) {
            pos_ = end_ = 0;
            size_t got = readMore(buf_.data(), buf_.size());
            if (got == 0)
                ThrowReadError();
            end_ = got;
        }
        size_t take = std::min(n, end_ - pos_);
        std::memcpy(out, buf_.data() + pos_, take);
        pos_ += take;
        out += take;
        n -= take;
    }
}

// Payloads are copied little-endian into a signed type of the same width, so 0xFF as an 8-bit item
// yields -1.
int64_t TItemReader::readIntegerPayload(uint8_t tag) {
    switch (tag) {
    case tagInt8: {
        int8_t v;
        ReadBytes(&v, 1);
        return v;
    }
    case tagInt16: {
        int16_t v;
        ReadBytes(&v, 2);
        return v;
    }
    case tagInt32: {
        int32_t v;
        ReadBytes(&v, 4);
        return v;
    }
    case tagInt64: {
        int64_t v;
        ReadBytes(&v, 8);
        return v;
    }
    default:
        ThrowPropertyError();
    }
}

int32_t TItemReader::readIntegerSlow() {
    const uint8_t tag = ReadByte();
    // A 64-bit item cannot fit the 32-bit result, so it fails here instead of being truncated.
    if (tag == tagInt64)
        ThrowPropertyError();
    return static_cast<int32_t>(readIntegerPayload(tag));
}

double TItemReader::readFloatSlow() {
    const uint8_t tag = ReadByte();
    if (tag == tagExtended) {
        uint8_t e[10];
        ReadBytes(e, 10);
        return ExtendedToDouble(e);
    }
    // Integer items are accepted as floats too, converted to double.
    return static_cast<double>(readIntegerPayload(tag));
}

int64_t TItemReader::ReadScaledMoney() {
    const uint8_t tag = ReadByte();
    if (tag != tagExtended)
        return std::llrint(static_cast<double>(readIntegerPayload(tag)) * 10000.0);
    // The buffer is zero-padded to 16 bytes because a long double may occupy 12 or 16 bytes, and
    // only 10 of them come from the stream.
    uint8_t e[16] = {};
    ReadBytes(e, 10);
#if LDBL_MANT_DIG == 64
    // On an x87 host the bytes are the long double itself, so the product keeps the item's 64-bit
    // mantissa.
    long double v;
    std::memcpy(&v, e, sizeof v);
    return std::llrint(v * 10000.0L);
#else
    return std::llrint(ExtendedToDouble(e) * 10000.0);
#endif
}

void TItemReader::readPayload(std::string& out, uint64_t n) {
    out.clear();
    // The length comes from the stream, so out grows chunk by chunk as data arrives instead of
    // being sized to n up front.
    while (n > 0) {
        if (pos_ == end_)
            fill(1);
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
        out.append(reinterpret_cast<const char*>(buf_.data() + pos_), take);
        pos_ += take;
        n -= take;
    }
}

void TItemReader::skipPayload(uint64_t n) {
    while (n > 0) {
        if (pos_ == end_)
            fill(1);
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
        pos_ += take;
        n -= take;
    }
}

void TItemReader::ReadAnsi(std::string& out) {
    const uint8_t tag = ReadByte();
    uint32_t n = 0;
    switch (tag) {
    case tagString:
        // A short string has a one-byte length; the other string forms have a four-byte
        // little-endian length.
        readPayload(out, ReadByte());
        return;
    case tagLString:
        ReadBytes(&n, 4);
        readPayload(out, n);
        return;
    case tagUtf8String: {
        ReadBytes(&n, 4);
        std::string utf8;
        readPayload(utf8, n);
        out = codepage::Utf8ToAnsi(utf8);
        return;
    }
    case tagWString: {
        ReadBytes(&n, 4);
        std::string raw;
        // The count is in UTF-16 units, two bytes each. The product is computed in 64 bits so a
        // count of 2^31 or more does not wrap.
        readPayload(raw, uint64_t{n} * 2);
        std::u16string units(n, u'\0');
        std::memcpy(units.data(), raw.data(), raw.size());
        out = codepage::Utf8ToAnsi(codepage::Utf16ToUtf8(units));
        return;
    }
    default:
        ThrowPropertyError();
    }
}

std::string TItemReader::ReadText() {
    std::string ansi;
    ReadAnsi(ansi);
    // UTF-8 items also pass through the ANSI code page here, because ReadAnsi converted them
    // before this step.
    return codepage::AnsiToUtf8(ansi);
}

void TItemReader::SkipString() {
    const uint8_t tag = ReadByte();
    uint32_t n = 0;
    switch (tag) {
    case tagString:
        // The lengths follow the same rules as ReadAnsi, with the payload skipped instead of
        // converted.
        skipPayload(ReadByte());
        return;
    case tagLString:
    case tagUtf8String:
        ReadBytes(&n, 4);
        skipPayload(n);
        return;
    case tagWString:
        ReadBytes(&n, 4);
        skipPayload(uint64_t{n} * 2);
        return;
    default:
        ThrowPropertyError();
    }
}

void TItemReader::SkipItem() {
    // Nested lists are walked iteratively so a deep nesting cannot exhaust the stack.
    uint64_t depth = 0;
    do {
        const uint8_t tag = PeekTag();
        switch (tag) {
        case tagNull:
            // Advancing by one is valid because PeekTag already ensured this byte is buffered.
            ++pos_;
            // A list end with no open list is malformed.
            if (depth == 0)
                ThrowPropertyError();
            --depth;
            break;
        case tagList:
            ++pos_;
            ++depth;
            break;
        case tagInt8:
        case tagInt16:
        case tagInt32:
        case tagInt64:
        case tagExtended:
            (void)ReadFloat();
            break;
        case tagFalse:
        case tagTrue:
            ++pos_;
            break;
        case tagString:
        case tagLString:
        case tagWString:
        case tagUtf8String:
            SkipString();
            break;
        default:
            ThrowPropertyError();
        }
    } while (depth > 0);
}

TItemWriter::TItemWriter(TStream& stream, size_t bufferSize)
    : stream_(stream), buf_(std::max<size_t>(bufferSize, 16384)) {}

void TItemWriter::Flush() {
    if (pos_) {
        size_t n = pos_;
        pos_ = 0;
        stream_.Write(buf_.data(), n);
    }
}

void TItemWriter::WriteBytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // The buffer is flushed only when full, so WriteBytes passes large inputs through in
        // buffer-sized pieces.
        if (pos_ == buf_.size())
            Flush();
        size_t take = std::min(n, buf_.size() - pos_);
        std::memcpy(buf_.data() + pos_, p, take);
        pos_ += take;
        p += take;
        n -= take;
    }
}

void TItemWriter::WriteInteger(int32_t v) {
    // The smallest tag that holds the value is chosen. For example, 100 takes 2 bytes, 200 or -129
    // takes an int16 (3 bytes), and 40000 takes an int32 (5 bytes), all matching ReadInteger's
    // cases.
    if (v >= -128 && v <= 127) {
        uint8_t b[2] = {tagInt8, static_cast<uint8_t>(static_cast<int8_t>(v))};
        WriteBytes(b, 2);
    } else if (v >= -32768 && v <= 32767) {
        uint8_t b[3] = {tagInt16};
        int16_t s = static_cast<int16_t>(v);
        std::memcpy(b + 1, &s, 2);
        WriteBytes(b, 3);
    } else {
        uint8_t b[5] = {tagInt32};
        std::memcpy(b + 1, &v, 4);
        WriteBytes(b, 5);
    }
}

void TItemWriter::writeExtended(const uint8_t bytes[10]) {
    uint8_t b[11] = {tagExtended};
    std::memcpy(b + 1, bytes, 10);
    WriteBytes(b, 11);
}

void TItemWriter::WriteFloat(double v) {
    uint8_t e[10];
    DoubleToExtended(v, e);
    writeExtended(e);
}

void TItemWriter::WriteScaledMoney(int64_t scaled) {
#if LDBL_MANT_DIG == 64
    // Dividing in 80-bit precision keeps all 64 bits of the mantissa, so 12345 is written as the
    // extended value nearest 1.2345.
    long double v = static_cast<long double>(scaled) / 10000.0L;
    uint8_t e[16] = {};
    // On this host the first 10 bytes of the long double are the x87 extended bytes themselves.
    std::memcpy(e, &v, 10);
    writeExtended(e);
#else
    WriteFloat(static_cast<double>(scaled) / 10000.0);
#endif
}

void TItemWriter::WriteAnsi(std::string_view ansi) {
    const bool ascii =
        std::all_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
    // Non-ASCII text is stored as UTF-8, which ReadAnsi converts back to the ANSI code page.
    if (!ascii) {
        const std::string utf8 = codepage::AnsiToUtf8(ansi);
        WriteByte(tagUtf8String);
        const uint32_t n = static_cast<uint32_t>(utf8.size());
        WriteBytes(&n, 4);
        WriteBytes(utf8.data(), utf8.size());
    } else if (ansi.size() <= 255) {
        WriteByte(tagString);
        WriteByte(static_cast<uint8_t>(ansi.size()));
        WriteBytes(ansi.data(), ansi.size());
    } else {
        WriteByte(tagLString);
        const uint32_t n = static_cast<uint32_t>(ansi.size());
        WriteBytes(&n, 4);
        WriteBytes(ansi.data(), ansi.size());
    }
}

void TItemWriter::WriteText(std::string_view utf8) {
    // The text is narrowed to ANSI first, so it follows the same tag choice as WriteAnsi.
    WriteAnsi(codepage::Utf8ToAnsi(utf8));
}

} // namespace detail
