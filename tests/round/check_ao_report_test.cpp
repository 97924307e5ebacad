// The change-report check: the fallback copy, the band tests at their bounds in
// 32-bit float, the periodic test's rounding, one report per call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "round/FakeClock.h"
#include "round/RoundFixture.h"

namespace {

using Setting = KVXVDevice::BAOSetting;

// 1'700'000'000 s is a multiple of 128: a float holds it exactly, and its
// neighbours as floats lie 128 s away on either side.
constexpr std::int64_t kStep = 1'700'000'000;

// One float step away, the closest value a strict bound must tell apart: up(12.0f) lies 2^-20
// above 12, down(8.0f) only 2^-21 below 8.
float up(float value) { return std::nextafter(value, std::numeric_limits<float>::infinity()); }
float down(float value) { return std::nextafter(value, -std::numeric_limits<float>::infinity()); }
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The member pointers pick which of the two band tests is switched on; the value-initialised rest
// leaves the other band and the period off, so a case exercises one test alone.
Setting band(bool Setting::*enabled, float Setting::*delta, float last, float width) {
    Setting setting{};
    setting.*enabled = true;
    setting.*delta = width;
    setting.lastReportValue = last;
    setting.lastReportTime = 1000;
    return setting;
}
Setting absolute(float last, float delta) {
    return band(&Setting::absoluteEnabled, &Setting::absoluteDelta, last, delta);
}
Setting percent(float last, float delta) {
    return band(&Setting::percentEnabled, &Setting::percentDelta, last, delta);
}

// Both bands stay off, so only the times decide. The last value 1.0 differs from what the test
// passes in, which makes the update after a report visible.
Setting periodic(std::uint32_t lastTime, float minutes) {
    Setting setting{};
    setting.periodEnabled = true;
    setting.periodMinutes = minutes;
    setting.lastReportTime = lastTime;
    setting.lastReportValue = 1.0f;
    return setting;
}

// Compares bits because == would call a stored NaN different from itself and 0.0 equal to -0.0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

void expectSameSetting(const Setting& actual, const Setting& expected) {
    EXPECT_EQ(actual.absoluteEnabled, expected.absoluteEnabled);
    EXPECT_TRUE(sameBits(actual.absoluteDelta, expected.absoluteDelta));
    EXPECT_EQ(actual.percentEnabled, expected.percentEnabled);
    EXPECT_TRUE(sameBits(actual.percentDelta, expected.percentDelta));
    EXPECT_EQ(actual.periodEnabled, expected.periodEnabled);
    EXPECT_TRUE(sameBits(actual.periodMinutes, expected.periodMinutes));
    EXPECT_EQ(actual.lastReportTime, expected.lastReportTime);
    EXPECT_TRUE(sameBits(actual.lastReportValue, expected.lastReportValue))
        << actual.lastReportValue << " vs " << expected.lastReportValue;
}

class AOReport : public RoundFixture {
protected:
    // Checks `value` against `setting` stored under "SIG"; whether it reported.
    bool fires(const Setting& setting, float value) {
        device->m_aoReportSettings.clear();
        device->m_aoReportSettings["SIG"] = setting;
        // The host's log keeps growing while a test loops over its cases, so a report is
        // recognised by growth from this count, not by the total.
        const std::size_t reportsBefore = host().aoReports.size();
        const int result = device->CheckAOReport("FALLBACK", "SIG", value);
        const auto reports = host().aoReports;
        const Setting& after = device->m_aoReportSettings.at("SIG");
        EXPECT_EQ(device->m_aoReportSettings.size(), 1u);
        if (result == 1) {
            EXPECT_EQ(reports.size(), reportsBefore + 1);
            // EXPECT_EQ does not stop the function, so this guard keeps back() off an empty list
            // when the report is absent.
            if (reports.size() == reportsBefore + 1) {
                EXPECT_EQ(reports.back().signalId, "SIG");
                EXPECT_TRUE(sameBits(reports.back().value, value));
            }
            // A report may change the last value and the last time and nothing else; without a
            // report the whole entry must stay as it was stored.
            Setting expected = setting;
            expected.lastReportValue = value;
            expected.lastReportTime = static_cast<std::uint32_t>(clockNow);
            expectSameSetting(after, expected);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(reports.size(), reportsBefore);
            expectSameSetting(after, setting);
        }
        return result == 1;
    }

    // Must be declared before clock, which is initialised from it. Five seconds past a float step,
    // it also shows that the stored time is the exact integer: passed through a float it would
    // come back as 1'700'000'000.
    std::int64_t clockNow = kStep + 5;
    FixedClock clock{clockNow};
};

// A value fires only beyond a bound, never on it: 10 with delta 2 gives 8 to 12, and 200 with 10
// percent gives 180 to 220. A delta of zero, or a percentage of a last value of 0, shrinks the
// band to one point, so any other number fires. A NaN on either side makes each comparison false
// and reports nothing.
TEST_F(AOReport, BandTestsAreStrictAtTheirBoundsInSinglePrecision) {
    struct Case {
        const char* name;
        Setting setting;
        float value;
        bool fires;
    };
    const Case cases[] = {
        {"absolute: on the upper bound", absolute(10, 2), 12.0f, false},
        {"absolute: just above the upper bound", absolute(10, 2), up(12.0f), true},
        {"absolute: on the lower bound", absolute(10, 2), 8.0f, false},
        {"absolute: just below the lower bound", absolute(10, 2), down(8.0f), true},
        {"absolute: inside the band", absolute(10, 2), 11.9f, false},
        {"absolute, zero delta: equal", absolute(5, 0), 5.0f, false},
        {"absolute, zero delta: next float up", absolute(5, 0), up(5.0f), true},
        {"absolute, zero delta: next float down", absolute(5, 0), down(5.0f), true},
        {"absolute: value not a number", absolute(10, 2), kNaN, false},
        {"absolute: last value not a number", absolute(kNaN, 2), 1e30f, false},
        {"percent: on the upper bound", percent(200, 10), 220.0f, false},
        {"percent: just above the upper bound", percent(200, 10), up(220.0f), true},
        {"percent: on the lower bound", percent(200, 10), 180.0f, false},
        {"percent: just below the lower bound", percent(200, 10), down(180.0f), true},
        // Sum, product, then division, each rounded to float: the bound is
        // 0.357308984, below the exact 0.3573090149 of wider arithmetic.
        {"percent: float bound in its order", percent(0.333f, 7.3f), 0.357308984f, false},
        {"percent: above the float bound", percent(0.333f, 7.3f), 0.357309014f, true},
        {"percent, last 0: zero", percent(0, 10), 0.0f, false},
        {"percent, last 0: smallest positive", percent(0, 10), std::numeric_limits<float>::denorm_min(),
         true},
        {"percent, last 0: small negative", percent(0, 10), -1e-30f, true},
        // Upper bound -11, lower bound -9: every number lies beyond one of them.
        {"percent, last -10: same value", percent(-10, 10), -10.0f, true},
        {"percent, last -10: below both", percent(-10, 10), -20.0f, true},
        {"percent, last -10: not a number", percent(-10, 10), kNaN, false},
        {"all tests off", Setting{}, 1e30f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fires(c.setting, c.value), c.fires);
    }
}

// The expected answers are those of now > last + period with both sides rounded to float, here in
// steps of 128 s. For 10 min and 700 s, last rounds to kStep - 640; adding 600 gives kStep - 40,
// which rounds to kStep, so now is not past it. With 800 s, last becomes kStep - 768 and the sum
// kStep - 168, rounded to kStep - 128, and the check fires. Subtracting first would give 640 > 600
// in the 700 s case and fire too early.
TEST_F(AOReport, PeriodicTestComparesTimesRoundedToFloat) {
    struct Case {
        const char* name;
        std::int64_t now;
        std::int64_t lastReport;
        float minutes;
        bool fires;
    };
    const Case cases[] = {
        {"1 min, 61 s later, one float step", kStep, kStep - 61, 1, false},
        {"1 min, 126 s later, one float step", kStep + 63, kStep - 63, 1, false},
        {"1 min, 65 s later, across a float step", kStep, kStep - 65, 1, true},
        {"1 min, 128 s later", kStep + 128, kStep, 1, true},
        {"0 min, 20 s later, one float step", kStep + 10, kStep - 10, 0, false},
        {"0 min, 20 s later, across a float step", kStep + 70, kStep + 50, 0, true},
        {"10 min, 500 s later", kStep, kStep - 500, 10, false},
        {"10 min, 700 s later, still rounded down", kStep, kStep - 700, 10, false},
        {"10 min, 800 s later", kStep, kStep - 800, 10, true},
        {"last report in the future", kStep, kStep + 1000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both must move together: the device reads the fixed clock, while fires() expects
        // clockNow as the stored report time.
        clockNow = c.now;
        clock.set(c.now);
        EXPECT_EQ(fires(periodic(static_cast<std::uint32_t>(c.lastReport), c.minutes), 7.5f), c.fires);
    }
}

TEST_F(AOReport, ZeroedEntryWithOnlyThePeriodOnFiresAtItsFirstCheck) {
    // Last time and period are both 0, so any present-day clock is already past due.
    device->m_aoReportSettings["SIG"].periodEnabled = true;  // value-initialised entry
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 3.25f), 1);
    const Setting& setting = device->m_aoReportSettings.at("SIG");
    EXPECT_EQ(setting.lastReportTime, static_cast<std::uint32_t>(clockNow));
    EXPECT_EQ(setting.lastReportValue, 3.25f);
    // Reported now: the same second is not past the period.
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 4.0f), 0);
}

// With last value 0, the value 50 is beyond the absolute bound 1 and the percent bound 0, and with
// a last time of 1000 and a period of 0 the periodic test is due as well. All three hold at once,
// yet one report goes out.
TEST_F(AOReport, SeveralFiringTestsReportOnce) {
    Setting setting = absolute(0, 1);
    setting.percentEnabled = true;
    setting.percentDelta = 1;
    setting.periodEnabled = true;
    setting.periodMinutes = 0;
    EXPECT_TRUE(fires(setting, 50.0f));
    EXPECT_EQ(host().aoReports.size(), 1u);
}

TEST_F(AOReport, MissingSignalCopiesTheWholeFallbackSettingOnce) {
    Setting fallback = absolute(10, 1);
    // The percent and period tests are off, so these two numbers have no effect on the result;
    // they are set to show that the copy takes the inactive fields too.
    fallback.percentDelta = 3;
    fallback.periodMinutes = 1e6f;
    fallback.lastReportTime = 123;
    device->m_aoReportSettings["FALLBACK"] = fallback;

    // Within the fallback's band: no report, but the copy is made.
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 10.5f), 0);
    ASSERT_EQ(device->m_aoReportSettings.count("SIG"), 1u);
    expectSameSetting(device->m_aoReportSettings.at("SIG"), fallback);

    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 12.0f), 1);
    EXPECT_EQ(device->m_aoReportSettings.at("SIG").lastReportValue, 12.0f);
    // The report at 12.0, above the bound 11, updated only the signal's own copy.
    expectSameSetting(device->m_aoReportSettings.at("FALLBACK"), fallback);

    // From now on the signal's own entry decides, whatever the fallback says.
    device->m_aoReportSettings["FALLBACK"] = absolute(-100, 0);
    // The signal's band is now 12 plus or minus 1, so 12.5 stays inside; the new fallback, a point
    // at -100, would have fired.
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 12.5f), 0);

    const auto reports = host().aoReports;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].signalId, "SIG");
    EXPECT_EQ(reports[0].value, 12.0f);
}

// The entry under OTHER would fire for 99 if it were consulted. A size still at 1 shows that
// looking up the two missing ids left no empty entries behind.
TEST_F(AOReport, NeitherIdWithASettingChangesNothing) {
    device->m_aoReportSettings["OTHER"] = absolute(0, 0);
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 99.0f), 0);
    EXPECT_EQ(device->m_aoReportSettings.size(), 1u);
    EXPECT_TRUE(host().aoReports.empty());
}

// A NaN can be reported only by the periodic test, and it is then stored as the last value. Both
// bounds computed from it are NaN, so the band stays silent however far the value moves, until the
// next periodic report stores a number.
TEST_F(AOReport, PeriodicReportOfNotANumberStopsTheBandsUntilANumberIsStored) {
    Setting setting = absolute(10, 1);
    setting.periodEnabled = true;
    setting.periodMinutes = 1;
    setting.lastReportTime = static_cast<std::uint32_t>(kStep - 1000);
    device->m_aoReportSettings["SIG"] = setting;

    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", kNaN), 1);
    EXPECT_TRUE(std::isnan(device->m_aoReportSettings.at("SIG").lastReportValue));
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 1000.0f), 0) << "band against NaN";

    // Only the clock moves here, not clockNow, which matters to fires() alone. After this report
    // stores 20, the band runs from 19 to 21, so 22 fires in the same second, when the period
    // cannot be due.
    clock.set(kStep + 1000);
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 20.0f), 1) << "period due again";
    EXPECT_EQ(device->CheckAOReport("FALLBACK", "SIG", 22.0f), 1) << "band works again";
}

}  // namespace
