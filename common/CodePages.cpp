/*
 * Converts between Unicode and two 8-bit code pages through fixed tables for their upper bytes,
 * and between UTF-8 and UTF-16. Byte-to-Unicode goes straight through the tables, while
 * Unicode-to-byte uses a reverse table built on first use from the forward mapping. Every string
 * converter goes through DecodeUtf8 and AppendUtf8. Malformed or unencodable input becomes U+FFFD
 * on the Unicode side and '?' on the 8-bit side.
 */
#include "CodePages.h"

#include <array>
#include <cstdint>

namespace codepage {
namespace {

// Code page 437, bytes 0x80..0xFF. Bytes below 0x80 are ASCII (controls map to themselves).
constexpr std::array<char16_t, 128> kOemHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252, bytes 0x80..0x9F; 0xA0..0xFF equal Latin-1.
constexpr std::array<char16_t, 32> kAnsiC1 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Reverse maps built once: a direct table for the BMP characters the code pages use.
struct ReverseTable {
    // Indexed by code point, with -1 marking a code point that no byte maps to; code points at or
    // above its size are never found.
    std::array<int16_t, 0x2600> byCodePoint{};
    template <typename Lookup>
    explicit ReverseTable(Lookup toUnicode) {
        byCodePoint.fill(-1);
        for (unsigned b = 0; b <= 0xFF; ++b) {
            char32_t cp = toUnicode(static_cast<unsigned char>(b));
            // Bytes are visited in ascending order and the first one stored wins, so when two
            // bytes map to one code point the lower byte is the reverse mapping.
            if (cp < byCodePoint.size() && byCodePoint[cp] < 0)
                byCodePoint[cp] = static_cast<int16_t>(b);
        }
    }
    std::optional<unsigned char> find(char32_t cp) const {
        if (cp >= byCodePoint.size() || byCodePoint[cp] < 0)
            return std::nullopt;
        return static_cast<unsigned char>(byCodePoint[cp]);
    }
};

template <typename Lookup>
std::string toUtf8(std::string_view bytes, Lookup toUnicode) {
    std::string out;
    // Sized for two output bytes per input byte; a longer result simply grows.
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        AppendUtf8(out, toUnicode(static_cast<unsigned char>(c)));
    return out;
}

template <typename Reverse>
std::string fromUtf8(std::string_view utf8, bool* lossless, Reverse toByte) {
    std::string out;
    out.reserve(utf8.size());
    bool all = true;
    for (size_t pos = 0; pos < utf8.size();) {
        // DecodeUtf8 advances pos by at least one byte each call, so the loop always ends.
        auto b = toByte(DecodeUtf8(utf8, pos));
        if (b) {
            out.push_back(static_cast<char>(*b));
        } else {
            // A code point the code page lacks becomes '?' and clears lossless; that includes
            // U+FFFD from malformed input, which lies beyond the reverse table.
            out.push_back('?');
            all = false;
        }
    }
    if (lossless)
        *lossless = all;
    return out;
}

} // namespace

char32_t AnsiToUnicode(unsigned char byte) {
    // Only 0x80..0x9F differ from Latin-1, so every other byte is its own code point.
    if (byte >= 0x80 && byte < 0xA0)
        return kAnsiC1[byte - 0x80];
    return byte;
}

char32_t OemToUnicode(unsigned char byte) {
    if (byte >= 0x80)
        return kOemHigh[byte - 0x80];
    return byte;
}

std::optional<unsigned char> UnicodeToAnsi(char32_t cp) {
    // Built on the first call; C++ guarantees a function-local static is initialised once, even
    // across threads.
    static const ReverseTable table(AnsiToUnicode);
    return table.find(cp);
}

std::optional<unsigned char> UnicodeToOem(char32_t cp) {
    static const ReverseTable table(OemToUnicode);
    return table.find(cp);
}

std::string AnsiToUtf8(std::string_view ansi) { return toUtf8(ansi, AnsiToUnicode); }
std::string OemToUtf8(std::string_view oem) { return toUtf8(oem, OemToUnicode); }
std::string Utf8ToAnsi(std::string_view utf8, bool* lossless) { return fromUtf8(utf8, lossless, UnicodeToAnsi); }
std::string Utf8ToOem(std::string_view utf8, bool* lossless) { return fromUtf8(utf8, lossless, UnicodeToOem); }

void AppendUtf8(std::string& out, char32_t cp) {
    // Values beyond U+10FFFF and surrogates are replaced before encoding, so the output is always
    // well-formed UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // U+00E9 gives 0xC3 0xA9: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

char32_t DecodeUtf8(std::string_view s, size_t& pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Requires pos < s.size(); every caller loops only while that holds.
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte's high bits fix how many continuation bytes follow and the smallest code point
    // that length may carry, which is used below to reject overlong forms.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte, or a lead of 0xF8 or above, is malformed.
        ++pos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the string is malformed.
    if (pos + extra >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            // On any error only the lead byte is consumed, so the bytes after it are decoded again
            // on their own; each stray continuation byte then yields its own U+FFFD.
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    // Rejects overlong forms (0xC0 0x80 decodes to 0, below the minimum 0x80), values beyond
    // U+10FFFF, and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += extra + 1;
    return cp;
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        size_t before = pos;
        char32_t cp = DecodeUtf8(bytes, pos);
        // A genuine U+FFFD decodes from three bytes, so U+FFFD after a one-byte advance over a
        // byte of 0x80 or above can only mean malformed input.
        if (cp == 0xFFFD && pos == before + 1 && static_cast<unsigned char>(bytes[before]) >= 0x80)
            return false;
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, pos);
        // Code points above the BMP become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Each UTF-16 unit yields at most three UTF-8 bytes, and a two-unit pair yields four, so this
    // reserve always suffices.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate directly followed by a low one combines; a lone surrogate goes to
        // AppendUtf8 as itself, which writes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace codepage
