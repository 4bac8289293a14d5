// Chinese-language data shared by both programs: the code tables between the Big5 (traditional) and
// GB2312 (simplified) double-byte character sets, and the GBK names of the lunar calendar's days and
// months and of the weekdays.
//
// A character code holds the lead byte in its high 8 bits and the trail byte in its low 8 bits
// (GB2312 bytes A3 AC are 0xA3AC). The tables are constant data (no start-up work); an entry of
// NoCounterpart (two blanks) marks a character without a counterpart in the other set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

inline constexpr uint16_t NoCounterpart = 0x2020;

// Big5: lead bytes 0xA1..0xFE, each with 63 low trail bytes (0x40..0x7E) then 94 high ones
// (0xA1..0xFE). GB2312: 87 rows (lead bytes 0xA1..0xF7) of 94 columns (trail bytes 0xA1..0xFE).
inline constexpr std::size_t Big5TableSize = 94 * 157;
inline constexpr std::size_t GbTableSize = 87 * 94;

// Indexed by Big5Index: the GB2312 code of the same or the simplified character, or NoCounterpart.
extern const std::array<uint16_t, Big5TableSize> Big5ToGbTable;
// Indexed by GbIndex: the Big5 code of the same or the traditional character, or NoCounterpart.
extern const std::array<uint16_t, GbTableSize> GbToBig5Table;

// The table index of a Big5 code; none for a code outside the byte ranges above.
constexpr std::optional<std::size_t> Big5Index(uint16_t Code) {
    const unsigned lead = Code >> 8, trail = Code & 0xFF;
    if (lead < 0xA1 || lead > 0xFE)
        return std::nullopt;
    if (trail >= 0x40 && trail <= 0x7E)
        return (lead - 0xA1) * 157 + (trail - 0x40);
    if (trail >= 0xA1 && trail <= 0xFE)
        return (lead - 0xA1) * 157 + 63 + (trail - 0xA1);
    return std::nullopt;
}

// The table index of a GB2312 code; none for a code outside the byte ranges above.
constexpr std::optional<std::size_t> GbIndex(uint16_t Code) {
    const unsigned lead = Code >> 8, trail = Code & 0xFF;
    if (lead < 0xA1 || lead > 0xF7 || trail < 0xA1 || trail > 0xFE)
        return std::nullopt;
    return (lead - 0xA1) * 94 + (trail - 0xA1);
}

// The entry for a code: its counterpart, or NoCounterpart. A code outside the byte ranges has no
// entry at all and gives none (distinct from NoCounterpart, which is a real entry).
std::optional<uint16_t> Big5ToGb(uint16_t Code);
std::optional<uint16_t> GbToBig5(uint16_t Code);

// Constant GBK (code page 936) texts, indexed from 0. Day names are two characters (four bytes),
// the month and weekday stems one character (two bytes).
extern const std::array<std::string_view, 30> LunarDayNames;   // 初一 .. 三十
extern const std::array<std::string_view, 12> LunarMonthNames; // 正 二 .. 十 冬 腊, first month first
extern const std::array<std::string_view, 7> WeekdayNames;     // 天 一 .. 六, Sunday first
