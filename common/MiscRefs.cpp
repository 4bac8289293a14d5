/*
 * Byte-string helpers that cut a text from the left, from the right or after a separator, and
 * convert a text to a signed 32-bit integer. IsIntegerText and TextToInteger both go through
 * TryTextToInteger, so the three agree on what an integer is.
 */
#include "MiscRefs.h"

#include "Exceptions.h"

std::string LeftText(std::string_view Text, uint16_t Count) {
    return std::string(Text.substr(0, Count));
}

std::string RightText(std::string_view Text, uint16_t Count) {
    if (Count >= Text.size())
        return std::string(Text);
    return std::string(Text.substr(Text.size() - Count));
}

std::string TextAfter(std::string_view Text, std::string_view Separator) {
    if (Separator.empty())
        return std::string(Text);
    size_t p = Text.find(Separator);
    if (p == std::string_view::npos)
        return std::string(Text);
    return std::string(Text.substr(p + 1));
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// The sign must come before any hex prefix: "-$10" converts but "$-10" does not. Only blanks are
// skipped before the sign, not tabs.
std::optional<int32_t> TryTextToInteger(std::string_view Text) {
    size_t i = 0;
    while (i < Text.size() && Text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < Text.size() && (Text[i] == '$' || Text[i] == 'x' || Text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == Text.size())
        return std::nullopt; // empty, blanks only, a lone sign or a prefix without digits

    uint64_t value = 0;
    for (; i < Text.size(); ++i) {
        int digit = hex ? hexDigit(Text[i]) : (Text[i] >= '0' && Text[i] <= '9' ? Text[i] - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // The check runs after every digit, so value stays below 2^32 and the next step (at most
        // times 16 plus 15) cannot overflow 64 bits. Leading zeros add nothing, so "$000000001"
        // still converts.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (hex) {
        // A hexadecimal value is the 32-bit pattern, so $FFFFFFFF is -1.
        uint32_t pattern = static_cast<uint32_t>(value);
        if (negative)
            pattern = 0u - pattern;
        return static_cast<int32_t>(pattern);
    }
    if (negative) {
        // 0x80000000 passes only here, so "-2147483648" gives the smallest int32 while
        // "2147483648" fails below.
        if (value > 0x80000000ull)
            return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(value));
    }
    if (value > 0x7FFFFFFFull)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

bool IsIntegerText(std::string_view Text) {
    return TryTextToInteger(Text).has_value();
}

int32_t TextToInteger(std::string_view Text) {
    if (auto value = TryTextToInteger(Text))
        return *value;
    throw EConvertError("'" + std::string(Text) + "' is not a valid integer value");
}
