/*
 * Pins down which texts the numeric option parsers take: the whole text must be one number within
 * inclusive bounds, and anything else throws std::invalid_argument. Texts are bracketed in the
 * trace so that an empty one or a stray blank shows in a failure.
 */
#include "base/OptionNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

TEST(OptionNumbers, IntegersTakenWholeAndInRange) {
    // The value counts only where taken is true. Numbers are decimal: leading zeros do not make
    // 007 octal, and 0x10 is refused. In 2O the second character is a letter.
    const struct {
        const char* text;
        int32_t low, high;
        bool taken;
        int32_t value;
    } cases[] = {
        {"17", 0, 255, true, 17},
        {"-1", -1, 9, true, -1},
        {"+3", 0, 9, true, 3},
        {"007", 0, 9, true, 7},
        {"2147483647", INT32_MIN, INT32_MAX, true, INT32_MAX},
        {"-2147483648", INT32_MIN, INT32_MAX, true, INT32_MIN},
        // Past 32 bits: strtol into an int ran these as 17, 2 and 1.
        {"4294967313", 0, 255, false, 0},
        {"4294967298", 1, 100, false, 0},
        {"4294967297", INT32_MIN, INT32_MAX, false, 0},
        {"2147483648", INT32_MIN, INT32_MAX, false, 0},
        {"99999999999999999999", INT32_MIN, INT32_MAX, false, 0},
        {"256", 0, 255, false, 0},
        {"0", 1, 9, false, 0},
        {"", 0, 9, false, 0},
        {"-", 0, 9, false, 0},
        {"abc", 0, 9, false, 0},
        {"2O", 0, 99, false, 0},
        {"5 ", 0, 9, false, 0},
        {" 5", 0, 9, false, 0},
        {"1e3", 0, 9999, false, 0},
        {"1.0", 0, 9, false, 0},
        {"0x10", 0, 99, false, 0},
        {"--3", -9, 9, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        if (c.taken) {
            EXPECT_EQ(option_int("Algo", "opt", c.text, c.low, c.high), c.value);
            continue;
        }
        try {
            option_int("Genotyper", "ploidy", c.text, c.low, c.high);
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& e) {
            // The message names the algorithm, the option and the text as given, so for an empty
            // text it ends in a blank.
            EXPECT_EQ(std::string(e.what()), std::string("Genotyper: invalid ploidy ") + c.text);
        }
    }
}

TEST(OptionNumbers, WideIntegersAndReals) {
    EXPECT_EQ(option_int64("A", "n", "9223372036854775807"), INT64_MAX);
    // One past the largest value: strtoll would return the maximum here and report the overflow
    // only through errno.
    EXPECT_THROW(option_int64("A", "n", "9223372036854775808"), std::invalid_argument);
    EXPECT_EQ(option_int64("A", "n", "4294967297"), 4294967297);

    // Infinity is taken when spelled out, but 1e999 is refused although strtod returns HUGE_VAL
    // for both. Leading blanks and hexadecimal, which strtod accepts, are refused too.
    const struct {
        const char* text;
        bool taken;
        double value;
    } reals[] = {
        {"30", true, 30},    {"30.5", true, 30.5}, {"-2.5", true, -2.5}, {"1e3", true, 1000},
        {".5", true, 0.5},   {"+0.25", true, 0.25}, {"", false, 0},      {"30x", false, 0},
        {"nan", false, 0},   {"inf", true, HUGE_VAL}, {"-Infinity", true, -HUGE_VAL}, {"1e999", false, 0},
        {"infx", false, 0},
        {"0x1p4", false, 0}, {" 3", false, 0},      {"3 ", false, 0},    {".", false, 0},
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        if (c.taken)
            EXPECT_EQ(option_double("A", "x", c.text), c.value);
        else
            EXPECT_THROW(option_double("A", "x", c.text), std::invalid_argument);
    }
    // 1.5 lies above the upper bound, while 1, the bound itself, is taken.
    EXPECT_THROW(option_double("A", "x", "1.5", 0, 1), std::invalid_argument);
    EXPECT_EQ(option_double("A", "x", "1", 0, 1), 1.0);
}
