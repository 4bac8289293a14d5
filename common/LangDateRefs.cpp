#include "LangDateRefs.h"

std::optional<uint16_t> Big5ToGb(uint16_t Code) {
    if (const auto index = Big5Index(Code))
        return Big5ToGbTable[*index];
    return std::nullopt;
}

std::optional<uint16_t> GbToBig5(uint16_t Code) {
    if (const auto index = GbIndex(Code))
        return GbToBig5Table[*index];
    return std::nullopt;
}

// The texts are written as GBK bytes so that the source file's own encoding cannot change them.
const std::array<std::string_view, 30> LunarDayNames = {
    "\xB3\xF5\xD2\xBB", // 初一
    "\xB3\xF5\xB6\xFE", // 初二
    "\xB3\xF5\xC8\xFD", // 初三
    "\xB3\xF5\xCB\xC4", // 初四
    "\xB3\xF5\xCE\xE5", // 初五
    "\xB3\xF5\xC1\xF9", // 初六
    "\xB3\xF5\xC6\xDF", // 初七
    "\xB3\xF5\xB0\xCB", // 初八
    "\xB3\xF5\xBE\xC5", // 初九
    "\xB3\xF5\xCA\xAE", // 初十
    "\xCA\xAE\xD2\xBB", // 十一
    "\xCA\xAE\xB6\xFE", // 十二
    "\xCA\xAE\xC8\xFD", // 十三
    "\xCA\xAE\xCB\xC4", // 十四
    "\xCA\xAE\xCE\xE5", // 十五
    "\xCA\xAE\xC1\xF9", // 十六
    "\xCA\xAE\xC6\xDF", // 十七
    "\xCA\xAE\xB0\xCB", // 十八
    "\xCA\xAE\xBE\xC5", // 十九
    "\xB6\xFE\xCA\xAE", // 二十
    "\xD8\xA5\xD2\xBB", // 廿一
    "\xD8\xA5\xB6\xFE", // 廿二
    "\xD8\xA5\xC8\xFD", // 廿三
    "\xD8\xA5\xCB\xC4", // 廿四
    "\xD8\xA5\xCE\xE5", // 廿五
    "\xD8\xA5\xC1\xF9", // 廿六
    "\xD8\xA5\xC6\xDF", // 廿七
    "\xD8\xA5\xB0\xCB", // 廿八
    "\xD8\xA5\xBE\xC5", // 廿九
    "\xC8\xFD\xCA\xAE", // 三十
};

const std::array<std::string_view, 12> LunarMonthNames = {
    "\xD5\xFD", // 正
    "\xB6\xFE", // 二
    "\xC8\xFD", // 三
    "\xCB\xC4", // 四
    "\xCE\xE5", // 五
    "\xC1\xF9", // 六
    "\xC6\xDF", // 七
    "\xB0\xCB", // 八
    "\xBE\xC5", // 九
    "\xCA\xAE", // 十
    "\xB6\xAC", // 冬
    "\xC0\xB0", // 腊
};

const std::array<std::string_view, 7> WeekdayNames = {
    "\xCC\xEC", // 天
    "\xD2\xBB", // 一
    "\xB6\xFE", // 二
    "\xC8\xFD", // 三
    "\xCB\xC4", // 四
    "\xCE\xE5", // 五
    "\xC1\xF9", // 六
};
