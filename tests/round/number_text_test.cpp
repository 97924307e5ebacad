// The number texts handed to the host: lexical_cast's texts for every float,
// in every floating-point mode a host may set on the thread that runs a round.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "unidata/NumberText.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The float with these bits, made where the compiler cannot see the value:
// a conversion it folded at build time would run in the default mode.
float floatOfBits(std::uint32_t bits) {
    asm volatile("" : "+r"(bits));
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The machine's floating-point control word and the modes in it that change
// how a float widens to double.
#if defined(__arm__)
using ControlWord = std::uint32_t;
ControlWord readControl() {
    ControlWord word;
    asm volatile("vmrs %0, fpscr" : "=r"(word));
    return word;
}
void writeControl(ControlWord word) { asm volatile("vmsr fpscr, %0" : : "r"(word) : "memory"); }
// FPSCR.DN: every NaN result is the positive default NaN.
constexpr ControlWord kDefaultNaN = 1u << 25;
// FPSCR.FZ: subnormal inputs and results are zeros of their sign.
constexpr ControlWord kFlushToZero = 1u << 24;
constexpr bool kHasDefaultNaN = true;
#elif defined(__x86_64__)
using ControlWord = std::uint32_t;
ControlWord readControl() {
    ControlWord word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
void writeControl(ControlWord word) { asm volatile("ldmxcsr %0" : : "m"(word) : "memory"); }
// SSE has no default-NaN mode: a widened NaN keeps its sign.
constexpr ControlWord kDefaultNaN = 0;
// MXCSR.DAZ and MXCSR.FTZ, the flush-to-zero of this machine.
constexpr ControlWord kFlushToZero = (1u << 6) | (1u << 15);
constexpr bool kHasDefaultNaN = false;
#else
#error "no floating-point control word for this machine in this test"
#endif

struct Rounding {
    const char* name;
    int mode;
};
const Rounding kRoundings[] = {{"to nearest", FE_TONEAREST},
                               {"upward", FE_UPWARD},
                               {"downward", FE_DOWNWARD},
                               {"toward zero", FE_TOWARDZERO}};

struct Control {
    const char* name;
    ControlWord bits;
};
const Control kControls[] = {{"", 0},
                             {", default NaN", kDefaultNaN},
                             {", flush to zero", kFlushToZero},
                             {", default NaN, flush to zero", kDefaultNaN | kFlushToZero}};

// The calling thread in a rounding mode and with control bits set, as a host
// may leave it, until the scope ends.
class InFloatingPointMode {
public:
    InFloatingPointMode(int rounding, ControlWord bits)
        : control_(readControl()), rounding_(std::fegetround()) {
        if (std::fesetround(rounding) != 0) ADD_FAILURE() << "fesetround refused the mode";
        writeControl(readControl() | bits);
    }
    ~InFloatingPointMode() {
        writeControl(control_);
        std::fesetround(rounding_);
    }
    InFloatingPointMode(const InFloatingPointMode&) = delete;
    InFloatingPointMode& operator=(const InFloatingPointMode&) = delete;

private:
    ControlWord control_;
    int rounding_;
};

std::string lexicalCast(float value) { return boost::lexical_cast<std::string>(value); }

// The texts are made without lexical_cast's stream; they must be the ones it
// makes, for every kind of float: both signs, subnormals, the largest and
// smallest normals, integers, NaNs with and without the sign bit, infinities.
TEST(NumberText, IsTheTextLexicalCastGivesForEveryKindOfFloat) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 25.3f,
                                 0.1f,
                                 1e10f,
                                 1e-5f,
                                 16777217.0f,
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::denorm_min(),
                                 kInf,
                                 -kInf,
                                 kNaN,
                                 -kNaN};
    // Bit patterns spread over the whole range, each with its neighbours.
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 0x00012345ull) {
        for (std::uint32_t near = 0; near < 3; ++near) {
            const std::uint32_t pattern = static_cast<std::uint32_t>(bits) + near;
            float value;
            std::memcpy(&value, &pattern, sizeof value);
            values.push_back(value);
        }
    }
    int checked = 0;
    for (float value : values) {
        std::uint32_t pattern;
        std::memcpy(&pattern, &value, sizeof pattern);
        ASSERT_EQ(unidata::numberText(value), boost::lexical_cast<std::string>(value))
            << "float bits 0x" << std::hex << pattern;
        ++checked;
    }
    EXPECT_GT(checked, 40000);
}

// Every rounding mode with and without the default-NaN and flush-to-zero
// modes: the float kinds whose texts a mode may change, then a spread.
TEST(NumberText, IsLexicalCastsTextInEveryFloatingPointModeAHostMaySet) {
    std::vector<std::uint32_t> patterns = {
        0x7FC00000u, 0xFFC00000u,                            // the quiet NaNs a computation makes
        0x7FC00001u, 0xFFC00001u, 0x7FFFFFFFu, 0xFFFFFFFFu,  // quiet NaNs with payloads
        0x7F800001u, 0xFF800001u, 0x7FA00000u, 0xFFA00000u,  // signalling NaNs
        0x7F800000u, 0xFF800000u,                            // the infinities
        0x00000000u, 0x80000000u,                            // the zeros
        0x00000001u, 0x80000001u, 0x007FFFFFu, 0x807FFFFFu, 0x00400000u, 0x80400000u,  // subnormals
        0x00800000u, 0x80800000u, 0x7F7FFFFFu, 0xFF7FFFFFu,               // the smallest and largest normals
        0x3DCCCCCDu, 0xBDCCCCCDu, 0x41CA6666u, 0xC0500000u, 0x4B800001u,  // 0.1, 25.3, -3.25, 16777218
    };
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 0x00F12345ull)
        for (std::uint32_t near = 0; near < 3; ++near)
            patterns.push_back(static_cast<std::uint32_t>(bits) + near);

    for (const Rounding& rounding : kRoundings) {
        for (const Control& control : kControls) {
            SCOPED_TRACE(std::string(rounding.name) + control.name);
            InFloatingPointMode mode(rounding.mode, control.bits);
            for (std::uint32_t pattern : patterns) {
                const float value = floatOfBits(pattern);
                ASSERT_EQ(unidata::numberText(value), lexicalCast(value))
                    << "float bits 0x" << std::hex << pattern;
            }
        }
    }
}

// What lexical_cast writes in these modes, and so what the host gets: the sign
// of a NaN survives the default-NaN mode, the rounding mode picks the last
// digit, and flush-to-zero writes a subnormal as a zero of its sign.
TEST(NumberText, FollowsTheModesAsLexicalCastDoes) {
    struct Case {
        int rounding;
        ControlWord control;
        std::uint32_t bits;
        const char* text;
    } cases[] = {
        {FE_TONEAREST, kDefaultNaN, 0xFFC00000u, "-nan"},
        {FE_TONEAREST, kDefaultNaN, 0xFF800001u, "-nan"},
        {FE_TONEAREST, kDefaultNaN, 0x7FC00001u, "nan"},
        {FE_TONEAREST, kDefaultNaN, 0xFF800000u, "-inf"},
        {FE_TONEAREST, 0, 0x3DCCCCCDu, "0.100000001"},
        {FE_UPWARD, 0, 0x3DCCCCCDu, "0.100000002"},
        {FE_DOWNWARD, 0, 0x3DCCCCCDu, "0.100000001"},
        {FE_DOWNWARD, 0, 0xBDCCCCCDu, "-0.100000002"},
        {FE_TOWARDZERO, 0, 0xBDCCCCCDu, "-0.100000001"},
        {FE_TONEAREST, 0, 0x00000001u, "1.40129846e-45"},
        {FE_TONEAREST, kFlushToZero, 0x00000001u, "0"},
        {FE_TONEAREST, kFlushToZero, 0x80000001u, "-0"},
        {FE_TONEAREST, kFlushToZero, 0x00800000u, "1.17549435e-38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "float bits 0x" << std::hex << c.bits << ", rounding "
                                        << c.rounding << ", control bits 0x" << c.control);
        InFloatingPointMode mode(c.rounding, c.control);
        const float value = floatOfBits(c.bits);
        EXPECT_EQ(lexicalCast(value), c.text);
        EXPECT_EQ(unidata::numberText(value), c.text);
    }
}

// The modes are in force: in the default-NaN mode a widened NaN has lost its
// sign, which the texts must not.
TEST(NumberText, TheDefaultNaNModeDropsTheSignOfAWidenedNaN) {
    if (!kHasDefaultNaN) GTEST_SKIP() << "this machine has no default-NaN mode";
    InFloatingPointMode mode(FE_TONEAREST, kDefaultNaN);
    const double widened = static_cast<double>(floatOfBits(0xFFC00000u));
    EXPECT_TRUE(std::isnan(widened));
    EXPECT_FALSE(std::signbit(widened));
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.9g", widened);
    EXPECT_STREQ(digits, "nan") << "what a text made from the widened value would say";
    EXPECT_EQ(unidata::numberText(floatOfBits(0xFFC00000u)), "-nan");
}

}  // namespace
