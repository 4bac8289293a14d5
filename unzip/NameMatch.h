// Name comparisons of the extraction run: the FilesList wildcard patterns and the RelativePathList
// prefixes, both without regard to case (code point by code point, lowered with the C library).
#pragma once

#include <string>
#include <string_view>

namespace unzip::detail {

// The UTF-8 text as lowered code points.
std::u32string LowerCodePoints(std::string_view utf8);

// '*' matches any run of characters, '?' any one character; both sides already lowered.
bool WildcardMatch(const std::u32string& text, const std::u32string& pattern);

// The name with every '\\' turned into '/': patterns and path prefixes may be written either way.
std::string WithSlashes(std::string name);

// Whether text starts with prefix, ignoring case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

} // namespace unzip::detail
