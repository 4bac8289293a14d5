/*
 * Case-insensitive name matching: UTF-8 text is decoded into code points and each one is lowered
 * with towlower, so wildcard patterns and prefixes are compared as lowered code points rather than
 * as bytes. Backslashes can be turned into '/' before any comparison.
 */
#include "NameMatch.h"

#include "CodePages.h"

#include <cwctype>

namespace unzip::detail {

std::u32string LowerCodePoints(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        // DecodeUtf8 moves i past the sequence it read; the loop header has no increment of its
        // own.
        const char32_t c = codepage::DecodeUtf8(s, i);
        out.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))));
    }
    return out;
}

bool WildcardMatch(const std::u32string& text, const std::u32string& pattern) {
    // Greedy with one backtrack point: the last '*' seen absorbs one more character on a mismatch.
    size_t t = 0, p = 0, starP = std::u32string::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            starP = p++;
            starT = t;
        } else if (starP != std::u32string::npos) {
            // On a mismatch after a '*', the star takes one more text character and matching
            // restarts just after it. For "abxd" against "a*d", the star grows over "b" and then
            // "x" until 'd' meets 'd'.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size())
        return false;
    return LowerCodePoints(text.substr(0, prefix.size())) == LowerCodePoints(prefix);
}

std::string WithSlashes(std::string name) {
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

} // namespace unzip::detail
