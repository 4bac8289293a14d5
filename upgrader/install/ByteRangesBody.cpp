/*
 * Reads a multipart/byteranges body as it arrives. ByteRangesBoundary takes the boundary out of
 * the Content-Type value. TByteRangesBody::Feed splits each chunk into data runs, which go
 * straight to the sink, and framing lines, which it gathers and hands to Line. Line moves the
 * state from the preamble through each part's headers, data and closing line break to the next
 * boundary, and checks every part against the next expected range in order. Once a check fails,
 * the state stays Failed and every later Feed returns false.
 */
#include "ByteRangesBody.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Framing per part is a boundary line and a few header lines; this allows plenty of both while an
// answer that sends nothing but framing (or one endless line) still ends early.
constexpr size_t kMaxLine = 1024;
// This limit adds up over the body: while part n (counting from 0) is being read, at most 4096 ×
// (n + 1) framing bytes may have been seen in all. For example, the whole body may have had at
// most 8192 framing bytes by the time the second part's headers arrive.
constexpr uint64_t kMaxFramingPerPart = 4096;

// Strips only spaces and tabs from the front, but also CR and LF from the back, so a boundary line
// still carrying its "\r" compares equal to the delimiter.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

} // namespace

// Example: "multipart/byteranges; charset=x; boundary=\"ab c\"" skips the charset parameter and
// returns "ab c". "multipart/byterangesX" gives nullopt, because any text after the type must
// start with ';'. The first boundary parameter decides the result, whether valid or not.
std::optional<std::string> ByteRangesBoundary(std::string_view contentType) {
    contentType = Trim(contentType);
    const std::string_view type = "multipart/byteranges";
    if (!StartsWithNoCase(contentType, type))
        return std::nullopt;
    std::string_view rest = contentType.substr(type.size());
    while (!rest.empty()) {
        rest = Trim(rest);
        if (rest.empty() || rest.front() != ';')
            return std::nullopt;
        rest = Trim(rest.substr(1));
        const size_t end = rest.find(';');
        std::string_view parameter = Trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (!StartsWithNoCase(parameter, "boundary="))
            continue;
        // 9 is the length of "boundary=".
        std::string_view value = parameter.substr(9);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.empty() || value.size() > 70)
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

TByteRangesBody::TByteRangesBody(std::string boundary, std::vector<TByteRange> ranges, uint64_t total,
                                 std::function<bool(const char*, size_t)> sink)
    : m_Delimiter("--" + boundary), m_Ranges(std::move(ranges)), m_Total(total), m_Sink(std::move(sink)) {
    // With no ranges there is no part to match, so the reader starts Failed and Feed refuses every
    // byte.
    if (m_Ranges.empty())
        m_State = State::Failed;
}

bool TByteRangesBody::Fail() {
    m_State = State::Failed;
    return false;
}

bool TByteRangesBody::Feed(const char* data, size_t length) {
    while (length > 0) {
        switch (m_State) {
        case State::Failed:
            return false;
        case State::Data: {
            // Only as many bytes as the current range still lacks go to the sink. The rest of the
            // chunk is framing and is handled by the default case on the next pass of the loop.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(m_Left, length));
            if (!m_Sink(data, take))
                return Fail();
            data += take;
            length -= take;
            m_Left -= take;
            if (m_Left == 0)
                m_State = State::DataEnd;
            break;
        }
        default: {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', length));
            // Without a newline the whole remainder is kept in m_Line, and the line is finished by
            // a later Feed.
            const size_t take = newline ? static_cast<size_t>(newline - data) + 1 : length;
            m_FramingBytes += take;
            // Both bounds count the newline byte, so a framing line may be at most 1024 bytes
            // including its '\n'.
            if (m_FramingBytes > kMaxFramingPerPart * (m_Part + 1) || m_Line.size() + take > kMaxLine)
                return Fail();
            m_Line.append(data, take);
            data += take;
            length -= take;
            if (newline) {
                // Drops the '\n'. m_Line is cleared after the move because the contents of a
                // moved-from string are unspecified.
                m_Line.pop_back();
                const std::string line = std::move(m_Line);
                m_Line.clear();
                if (!Line(line))
                    return Fail();
            }
        }
        }
    }
    return m_State != State::Failed;
}

bool TByteRangesBody::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    switch (m_State) {
    case State::Preamble:
        // Lines before the first boundary are the preamble, which carries nothing.
        if (Trim(line) == m_Delimiter)
            m_State = State::Headers;
        return true;
    case State::Headers: {
        // A blank line ends the headers, and data may start only if a matching Content-Range came.
        // For example, range 0-99 of a total of 1000 expects "bytes 0-99/1000" and sets m_Left to
        // 100. m_RangeSeen is reset for the next part.
        if (line.empty()) {
            if (!m_RangeSeen)
                return false;
            m_RangeSeen = false;
            const TByteRange& range = m_Ranges[m_Part];
            m_Left = range.Last - range.First + 1;
            m_State = State::Data;
            return true;
        }
        if (StartsWithNoCase(line, "content-range:")) {
            const TByteRange& range = m_Ranges[m_Part];
            const std::string expected = "bytes " + std::to_string(range.First) + "-" +
                                         std::to_string(range.Last) + "/" + std::to_string(m_Total);
            // 14 is the length of "content-range:"; any other header is ignored. The comparison is
            // exact, so a merged, reordered or resized range fails here.
            if (Trim(line.substr(14)) != expected)
                return false;
            m_RangeSeen = true;
        }
        return true;
    }
    case State::DataEnd:
        // The line break before the next boundary belongs to the boundary, not to the data.
        if (!line.empty())
            return false;
        ++m_Part;
        m_State = State::Boundary;
        return true;
    case State::Boundary: {
        const std::string_view boundary = Trim(line);
        // A plain delimiter opens another part only while ranges remain. The close delimiter
        // "--boundary--" is accepted only after the last range, so an answer with fewer or more
        // parts than were asked for fails.
        if (boundary == m_Delimiter && m_Part < m_Ranges.size()) {
            m_State = State::Headers;
            return true;
        }
        if (boundary.size() == m_Delimiter.size() + 2 &&
            boundary.substr(0, m_Delimiter.size()) == m_Delimiter &&
            boundary.substr(m_Delimiter.size()) == "--" && m_Part == m_Ranges.size()) {
            m_State = State::End;
            return true;
        }
        return false;
    }
    case State::End:
        return true; // the epilogue carries nothing (and is bounded like all framing)
    default:
        return false;
    }
}
