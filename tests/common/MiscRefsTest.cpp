/*
 * Table-driven checks of the text helpers. LeftText and RightText cut to a 16-bit count. TextAfter
 * returns what follows a separator. Three integer parsers must agree on every input:
 * IsIntegerText, TryTextToInteger and TextToInteger. On rejected input, TextToInteger throws
 * EConvertError with the text quoted in its message.
 */
#include "Exceptions.h"
#include "MiscRefs.h"

#include <gtest/gtest.h>

namespace {

struct CutCase {
    const char* text;
    uint16_t count;
    const char* left;
    const char* right;
};

TEST(TextCutting, LeftAndRight) {
    // A count at or beyond the length returns the whole text, and a count of 0 returns empty. For
    // example, "106" with 2 gives "10" from the left and "06" from the right.
    const CutCase cases[] = {
        {"abc", 5, "abc", "abc"}, {"abc", 0, "", ""},  {"abc", 3, "abc", "abc"}, {"106", 2, "10", "06"},
        {"1", 2, "1", "1"},       {"", 4, "", ""},     {"abcdef", 1, "a", "f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
        EXPECT_EQ(LeftText(c.text, c.count), c.left);
        EXPECT_EQ(RightText(c.text, c.count), c.right);
    }
}

TEST(TextCutting, CountIsSixteenBit) {
    // A caller's computed count arrives reduced modulo 65536: 65536 + 2 is 2.
    std::string longText(70000, 'x');
    // Marking the first character shows that the reduced count of 2 is taken from the start.
    longText[0] = 'a';
    EXPECT_EQ(LeftText(longText, static_cast<uint16_t>(65538)), "ax");
    // 65535 is the largest count the type carries, and the 70000-character text is cut to exactly
    // that many.
    EXPECT_EQ(LeftText(longText, 65535).size(), 65535u);
}

TEST(TextCutting, TextAfter) {
    struct Case {
        const char* text;
        const char* sep;
        const char* expected;
    } cases[] = {
        {"url=a=b", "=", "a=b"}, {"no separator", "=", "no separator"}, {"key=", "=", ""},
        {"a<>b", "<>", ">b"},    {"abc", "", "abc"},                     {"A=b", "a", "A=b"},
        {"=x", "=", "x"},        {"", "=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " | " + c.sep);
        EXPECT_EQ(TextAfter(c.text, c.sep), c.expected);
    }
}

TEST(IntegerText, Table) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"12", 12},
        {"   12", 12},
        {"-7", -7},
        {"+7", 7},
        {"$1F", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"x10", 16},
        {"X1f", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$000000001", 1},
        {"0012", 12},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12 ", std::nullopt},
        {"1.0", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$100000000", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"1x", std::nullopt},
        {"\t12", std::nullopt},
        {"$G", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // The three entry points must agree, so each case checks all of them.
        EXPECT_EQ(IsIntegerText(c.text), c.value.has_value());
        EXPECT_EQ(TryTextToInteger(c.text), c.value);
        if (c.value) {
            EXPECT_EQ(TextToInteger(c.text), *c.value);
        } else {
            try {
                TextToInteger(c.text);
                ADD_FAILURE() << "no exception";
            } catch (const EConvertError& e) {
                // The exception's message quotes the input exactly as given.
                EXPECT_EQ(e.Message, std::string("'") + c.text + "' is not a valid integer value");
            }
        }
    }
}

} // namespace
