// Text cutting and the integer test shared by both programs. Texts are byte strings; a character is
// one byte and counts are unsigned 16-bit, as the callers pass them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The first Count characters (all of Text when Count is at least its length).
std::string LeftText(std::string_view Text, uint16_t Count);
// The last Count characters (all of Text when Count is at least its length).
std::string RightText(std::string_view Text, uint16_t Count);
// What follows the first character of the first occurrence of Separator (case matters); Text
// unchanged when Separator does not occur or is empty. For a one-character separator this is the
// text after it; a longer separator leaves its own tail at the front ("a<>b", "<>" gives ">b").
std::string TextAfter(std::string_view Text, std::string_view Separator);

// True when the whole text is a signed 32-bit integer: leading blanks, an optional sign, then decimal
// digits or hexadecimal digits after "$", "x", "X", "0x" or "0X" (up to eight significant hex digits,
// taken as a 32-bit pattern); nothing may follow the digits.
bool IsIntegerText(std::string_view Text);
// The conversion by the same rules: a text that passes IsIntegerText always converts.
std::optional<int32_t> TryTextToInteger(std::string_view Text);
// As above; a text that does not convert raises EConvertError "'<text>' is not a valid integer value".
int32_t TextToInteger(std::string_view Text);

// The ten version-information texts of an executable, in the block's key order. The caller owns the
// record and starts it with all ten empty.
struct TFileVersionInfo {
    std::string CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright, LegalTrademarks,
        OriginalFilename, ProductName, ProductVersion, Comments;
};

// Reads the version-information block of FileName: the RT_VERSION resource of a Windows PE file, or
// the ".version_info" section of an ELF executable (written by the build's ondexa_embed_version_info).
// A file without a block (or that can't be read) gets all ten fields cleared; a key the block lacks
// leaves its field as it was. Values are converted from UTF-16 to UTF-8. Never throws on bad input.
void ReadFileVersionInfo(const std::string& FileName, TFileVersionInfo& Info);
