// The two fixed 8-bit code pages of the file formats: Windows-1252 as "ANSI" and code page 437 as
// "OEM", plus UTF-8 / UTF-16 conversions. Text inside the programs is UTF-8; these conversions run
// only where a file format stores 8-bit or 16-bit text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace codepage {

// One byte of the code page to its Unicode code point. Every byte maps (1252's five unassigned bytes
// map to the C1 controls of the same value, as Windows does, so they round-trip).
char32_t AnsiToUnicode(unsigned char byte);
char32_t OemToUnicode(unsigned char byte);
// A Unicode code point to its byte, or nothing when the code page lacks the character.
std::optional<unsigned char> UnicodeToAnsi(char32_t cp);
std::optional<unsigned char> UnicodeToOem(char32_t cp);

std::string AnsiToUtf8(std::string_view ansi);
std::string OemToUtf8(std::string_view oem);
// Characters the code page lacks become '?'. When lossless is given it tells whether none did.
std::string Utf8ToAnsi(std::string_view utf8, bool* lossless = nullptr);
std::string Utf8ToOem(std::string_view utf8, bool* lossless = nullptr);

// Invalid UTF-8 bytes decode to U+FFFD; unpaired surrogates in UTF-16 encode as U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends the UTF-8 encoding of cp to out.
void AppendUtf8(std::string& out, char32_t cp);
// Decodes one code point at pos (advancing it); malformed input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(std::string_view utf8, size_t& pos);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);

} // namespace codepage
