// The one way tests expect an exception of the project's hierarchy: its exact class and exact message.
#pragma once

#include "Exceptions.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>

// Expects `statement` to raise exactly the exception class `Type` with exactly `message`.
#define EXPECT_RAISES(statement, Type, message)                                                              \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            ADD_FAILURE() << "no exception from " #statement;                                                \
        } catch (const Exception& e_) {                                                                      \
            EXPECT_STREQ(e_.ClassName(), #Type);                                                             \
            EXPECT_EQ(e_.Message, message);                                                                  \
        }                                                                                                    \
    } while (0)

// "Class: message" of what `f` raises, or "no error" when it returns normally; for tables of cases.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const Exception& e) {
        // Appended piecewise: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
        std::string text = e.ClassName();
        text.append(": ").append(e.Message);
        return text;
    }
    return "no error";
}
