// printf's "%.Ng" without printf: the same characters wherever it writes any,
// and printf left every number it cannot write exactly.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "unidata/GeneralFormat.h"

namespace {

using unidata::GeneralFormat;

std::string printfText(double value, int precision) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*g", precision, value);
    return std::string(text, static_cast<std::size_t>(length));
}

// The text GeneralFormat writes, or "" where it leaves the number to printf.
std::string fastText(double value, int precision) {
    char text[GeneralFormat::kMaxLength];
    return std::string(text, GeneralFormat::write(value, precision, text));
}

double doubleOfBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(GeneralFormat, WritesPrintfsTextAtTheEdgesOfRoundingAndNotation) {
    struct Case {
        double value;
        int precision;
        const char* text;
    };
    const Case cases[] = {
        {21.5, 6, "21.5"},
        {0.0, 6, "0"},
        {-0.0, 9, "-0"},
        {static_cast<double>(0.1f), 9, "0.100000001"},
        {static_cast<double>(0.1f), 6, "0.1"},
        {999999.5, 6, "1e+06"},  // rounds up into the exponent form
        {999999.4, 6, "999999"},
        {123456.5, 6, "123456"},  // a tie to the even digit
        {123457.5, 6, "123458"},
        {static_cast<double>(0.0001f), 6, "0.0001"},        // the fixed form's last exponent
        {static_cast<double>(9.999997e-05f), 6, "0.0001"},  // rounded up to it
        {static_cast<double>(9.999995e-05f), 6, "9.99999e-05"},
        {2.5, 1, "2"},
        {3.5, 1, "4"},
        {1e15, 17, "1000000000000000"},
        {123456789012345678.0, 17, "1.2345678901234568e+17"},
        {18446744073709549568.0, 6, "1.84467e+19"},  // the largest double below 2^64
        {-3.25, 6, "-3.25"},
        {static_cast<double>(1e-10f), 6, "1e-10"},
        {0.0001, 6, ""},  // a double's 53 bits below 2^-8 need more than 64: printf's
        {static_cast<double>(3.40282347e38f), 9, ""},  // beyond 2^64: printf's
        {std::ldexp(1.0, -61), 6, ""},                 // below 2^-60 with its bits: printf's
        {doubleOfBits(0x0000000000000001ull), 6, ""},  // subnormal
        {HUGE_VAL, 6, ""},
        {std::nan(""), 6, ""},
        {21.5, 0, ""},
        {21.5, 18, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.precision);
        EXPECT_EQ(fastText(c.value, c.precision), c.text);
        if (c.text[0] != '\0') {
            EXPECT_EQ(printfText(c.value, c.precision), c.text);
        }
    }
}

// Every float widened, as the log lines and the host texts take them, and
// doubles of any bits at every precision: where it writes, it writes printf's.
TEST(GeneralFormat, AgreesWithPrintfOnFloatsAndDoublesOfAnyBits) {
    std::mt19937_64 random(20261221u);
    long written = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const int precision = i % 2 != 0 ? 6 : 9;
        const std::string fast = fastText(value, precision);
        if (fast.empty()) continue;
        ++written;
        ASSERT_EQ(fast, printfText(value, precision)) << "float bits 0x" << std::hex << bits;
    }
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        const int precision = 1 + i % 17;
        const std::string fast = fastText(doubleOfBits(bits), precision);
        if (fast.empty()) continue;
        ++written;
        ASSERT_EQ(fast, printfText(doubleOfBits(bits), precision)) << "double bits 0x" << std::hex << bits;
    }
    // About a fifth of all float bits lie between 2^-37 and 2^64; fewer
    // written means the fast path stopped taking them.
    EXPECT_GT(written, 60000);
}

// What a sensor reports, from thousandths to millions, in both signs: none of
// it is left to printf while the rounding is to nearest.
TEST(GeneralFormat, TakesEverySensorValueItself) {
    std::mt19937 random(5156u);
    std::uniform_real_distribution<float> magnitude(-7.0f, 7.0f);
    for (int i = 0; i < 20000; ++i) {
        const float value = std::pow(10.0f, magnitude(random)) * (i % 2 != 0 ? -1.0f : 1.0f);
        for (const int precision : {6, 9}) {
            const std::string fast = fastText(value, precision);
            ASSERT_FALSE(fast.empty()) << value;
            ASSERT_EQ(fast, printfText(value, precision));
        }
    }
}

// printf rounds in the host's rounding mode; the integer conversion knows only
// to nearest, so in every other mode it leaves printf each number.
TEST(GeneralFormat, LeavesPrintfEveryNumberInAnotherRoundingMode) {
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        const int previous = std::fegetround();
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::string fast = fastText(static_cast<double>(0.1f), 9);
        std::fesetround(previous);
        EXPECT_EQ(fast, "") << "rounding mode " << mode;
    }
    EXPECT_EQ(fastText(static_cast<double>(0.1f), 9), "0.100000001");
}

}  // namespace
