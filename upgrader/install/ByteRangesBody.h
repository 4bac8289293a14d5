// The body of a 206 answer to a request for several byte ranges at once: a "multipart/byteranges"
// body whose parts each carry one range under its own Content-Range header, between boundary lines.
//
// The reader is fed the body as it arrives and hands on the bytes of each part, in order, only when
// the part is exactly the range asked for next (a server may merge, reorder or drop ranges: such an
// answer is not the one the caller can use, and is refused rather than guessed at). Everything
// outside the parts' data is bounded, so an answer that never gets to its point ends early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TByteRange {
    uint64_t First = 0, Last = 0; // inclusive
};

// The boundary of a Content-Type value "multipart/byteranges; boundary=…" (quoted or not); nullopt
// for any other type or a boundary that is not 1 to 70 characters.
std::optional<std::string> ByteRangesBoundary(std::string_view contentType);

class TByteRangesBody {
public:
    // sink receives each part's data in order; returning false stops the reading.
    TByteRangesBody(std::string boundary, std::vector<TByteRange> ranges, uint64_t total,
                    std::function<bool(const char* data, size_t length)> sink);

    // Reads the next bytes of the body; false once it is not the ranges asked for (or the sink refused).
    bool Feed(const char* data, size_t length);
    // Whether every range arrived whole and the closing boundary came.
    bool Complete() const { return m_State == State::End; }

private:
    enum class State { Preamble, Headers, Data, DataEnd, Boundary, End, Failed };

    bool Line(std::string_view line);
    bool Fail();

    std::string m_Delimiter; // "--" + boundary
    std::vector<TByteRange> m_Ranges;
    uint64_t m_Total;
    std::function<bool(const char*, size_t)> m_Sink;
    State m_State = State::Preamble;
    size_t m_Part = 0;           // the range the current or next part must hold
    uint64_t m_Left = 0;         // data bytes of the current part still to come
    bool m_RangeSeen = false;    // the current part's Content-Range was the one expected
    std::string m_Line;          // the line being gathered outside the data
    uint64_t m_FramingBytes = 0; // bytes read outside the parts' data
};
