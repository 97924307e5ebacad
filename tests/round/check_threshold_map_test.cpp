// The threshold map check: hysteresis in both directions, the rule handed to
// the host for every numeric value, its message and number texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "round/RoundFixture.h"

namespace {

using Tuple = LayerDriver::ThresholdTuple;
using Table = LayerDriver::ThresholdMap;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The tuple holds the alarm id, threshold, recovery value, active flag and level, in that order.
// The check writes the flag back into the table, so calling checkWith again with the same table
// continues from the state the previous value left.
class ThresholdMap : public RoundFixture {
protected:
    // One check of `table` with `value` as the current value of "temp".
    std::vector<rule_value> checkWith(Table& table, bool upper, const Json::Value& value) {
        {
            // The hold covers only the write and ends with this block, before the check is called.
            LayerDriver::Hold hold(*device);
            device->jsonData_["temp"] = value;
        }
        // The host's log accumulates over the calls of a test; the count taken here lets the
        // function return only the rules of this one check.
        const std::size_t before = host().thresholdBoolChecks.size();
        device->CheckSignalThresholdMap(table, upper);
        const auto all = host().thresholdBoolChecks;
        return std::vector<rule_value>(all.begin() + static_cast<long>(before), all.end());
    }
};

// An inactive upper alarm turns on at value >= threshold, an active one turns off at value <=
// recovery; the lower direction mirrors both. With 30/28, 29 is inactive on the way up but stays
// active on the way down. NaN fails each comparison and keeps the state. Each check makes one
// transition at most, so where both conditions hold, as for 20 with 20/20 or 32 with 30/35, the
// flag flips at each call.
TEST_F(ThresholdMap, HysteresisInBothDirections) {
    struct Case {
        const char* name;
        bool upper;
        float threshold;
        float recovery;
        std::vector<float> values;
        std::vector<bool> active;
    };
    const Case cases[] = {
        {"upper 30/28",
         true,
         30,
         28,
         {29.9f, 30, 29, 28.5f, 28, 27, 31, kNaN, 28, kNaN},
         {false, true, true, true, false, false, true, true, false, false}},
        {"lower 10/12",
         false,
         10,
         12,
         {10.1f, 10, 11, 11.9f, 12, 13, 9, kNaN, 12.5f},
         {false, true, true, true, false, false, true, true, false}},
        {"upper, threshold equal to recovery",
         true,
         20,
         20,
         {20, 20, 20, 20, 19},
         {true, false, true, false, false}},
        {"lower, threshold equal to recovery", false, 5, 5, {5, 5, 5, 6}, {true, false, true, false}},
        {"upper, recovery beyond the threshold", true, 30, 35, {32, 32, 32}, {true, false, true}},
        {"lower, recovery beyond the threshold", false, 10, 5, {7, 7, 7}, {true, false, true}},
        {"upper, infinities", true, 1e30f, 0, {kInf, -kInf}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One table serves all values of a case, since each expected state depends on the values
        // before it; the flag starts out inactive.
        Table table{{"temp", Tuple{"ALM", c.threshold, c.recovery, false, 1}}};
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE(i);
            const auto rules = checkWith(table, c.upper, c.values[i]);
            ASSERT_EQ(rules.size(), 1u) << "a call in either state";
            EXPECT_EQ(rules[0].active, c.active[i]);
            EXPECT_EQ(std::get<3>(table.at("temp")), c.active[i]);
            // The message follows the new state and not the value: it is present exactly while the
            // alarm is active, even when the current value is NaN.
            EXPECT_EQ(rules[0].message.empty(), !c.active[i]);
        }
        // The flag is the check's only output in the tuple; the limits must come through a run
        // unchanged.
        EXPECT_EQ(std::get<1>(table.at("temp")), c.threshold);
        EXPECT_EQ(std::get<2>(table.at("temp")), c.recovery);
    }
}

TEST_F(ThresholdMap, RuleCarriesTheTupleTheTextsAndTheThresholdInTheMessage) {
    Table upper{{"temp", Tuple{"ALM-UP", 30, 28, false, 3}}};
    const struct {
        float value;
        const char* valueText;
        const char* message;
        bool active;
    } upSteps[] = {
        {30, "30", "当前值30高于阈值:30", true},
        {29, "29", "当前值29高于阈值:30", true},
        {28, "28", "", false},
    };
    // At 29 the alarm is held by hysteresis, so the message still says the value is above 30
    // although it no longer is. The text names the threshold, never the recovery value 28, and is
    // empty once the alarm clears.
    for (const auto& step : upSteps) {
        SCOPED_TRACE(step.valueText);
        const auto rules = checkWith(upper, true, step.value);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].level, 3);
        EXPECT_EQ(rules[0].signalName, "temp");
        EXPECT_EQ(rules[0].alarmId, "ALM-UP");
        EXPECT_EQ(rules[0].valueText, step.valueText);
        EXPECT_EQ(rules[0].message, step.message);
        EXPECT_EQ(rules[0].active, step.active);
        EXPECT_EQ(rules[0].kind, 1);
    }

    Table lower{{"temp", Tuple{"ALM-LOW", 10.5f, 12, false, -2}}};
    const auto rules = checkWith(lower, false, 10);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].level, -2);
    EXPECT_EQ(rules[0].message, "当前值10低于阈值:10.5");
}

// Nine significant digits are enough to tell any two floats apart, which is why 25.3f appears as
// 25.2999992, the float's real value, and not as the literal in the source.
TEST_F(ThresholdMap, NumbersAreWrittenWithNineSignificantDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {30.0f, "30"},         {30.5f, "30.5"},  {25.3f, "25.2999992"},
        {0.1f, "0.100000001"}, {1e10f, "1e+10"}, {1e-5f, "9.99999975e-06"},
        {-7.25f, "-7.25"},     {-0.0f, "-0"},    {kNaN, "nan"},
        {kInf, "inf"},         {-kInf, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Active whenever the value is a number, so the threshold is printed too.
        Table table{{"temp", Tuple{"ALM", c.value, 0, false, 1}}};
        // The threshold equals the value, so either direction turns on at once. Negative values
        // take the lower direction because the message wording below depends on the sign; -0.0 is
        // not less than 0 and counts as upper. NaN also goes to upper but never becomes active, so
        // its message is not compared.
        const auto rules = checkWith(table, !(c.value < 0), c.value);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].valueText, c.text);
        if (!std::isnan(c.value)) {
            EXPECT_EQ(rules[0].message,
                      std::string("当前值") + c.text + (c.value < 0 ? "低于阈值:" : "高于阈值:") + c.text);
        }
    }
    // Different numbers for value and threshold show that each lands in its own place in the
    // message.
    Table table{{"temp", Tuple{"ALM", 25.3f, 0, false, 1}}};
    EXPECT_EQ(checkWith(table, true, 100)[0].message, "当前值100高于阈值:25.2999992");
}

// The skipped entries start active with threshold and recovery 0, so an absent or null value read
// as 0 would clear the flag and be noticed. The signed -31 must stay below 30; taken as unsigned
// it would be huge and raise the alarm.
TEST_F(ThresholdMap, OnlyPresentNumericValuesAreCheckedAndOthersKeepTheirFlag) {
    Table table{
        {"absent", Tuple{"A1", 0, 0, true, 1}},  {"bool", Tuple{"A2", 0, 0, true, 1}},
        {"digits", Tuple{"A3", 0, 0, true, 1}},  {"int", Tuple{"A4", 30, 28, false, 1}},
        {"null", Tuple{"A5", 0, 0, true, 1}},    {"object", Tuple{"A6", 0, 0, true, 1}},
        {"uint", Tuple{"A7", 30, 28, false, 1}},
    };
    {
        LayerDriver::Hold hold(*device);
        device->jsonData_["bool"] = true;
        device->jsonData_["digits"] = "42";
        device->jsonData_["int"] = -31;
        device->jsonData_["null"] = Json::Value();
        device->jsonData_["object"]["v"] = 40;
        device->jsonData_["uint"] = Json::Value(Json::UInt(31));
    }
    device->CheckSignalThresholdMap(table, true);

    const auto rules = host().thresholdBoolChecks;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].alarmId, "A4");
    EXPECT_EQ(rules[0].valueText, "-31");
    EXPECT_FALSE(rules[0].active);
    EXPECT_EQ(rules[1].alarmId, "A7");
    EXPECT_EQ(rules[1].valueText, "31");
    EXPECT_TRUE(rules[1].active);
    for (const char* frozen : {"absent", "bool", "digits", "null", "object"})
        EXPECT_TRUE(std::get<3>(table.at(frozen))) << frozen;
    {
        // In jsoncpp the non-const operator[] inserts a null member for a missing name, so a
        // careless lookup would show up here.
        LayerDriver::Hold hold(*device);
        EXPECT_FALSE(device->jsonData_.isMember("absent")) << "the check adds no member";
    }
}

TEST_F(ThresholdMap, EmptyTableOrEmptyCurrentValuesMakeNoCall) {
    Table empty;
    {
        LayerDriver::Hold hold(*device);
        device->jsonData_["temp"] = 50;
    }
    device->CheckSignalThresholdMap(empty, true);
    {
        LayerDriver::Hold hold(*device);
        // A null value, not an empty object. The limits of 0 below would be met in both directions
        // if a missing value were read as 0.
        device->jsonData_ = Json::Value();
    }
    Table table{{"temp", Tuple{"ALM", 0, 0, false, 1}}};
    device->CheckSignalThresholdMap(table, true);
    device->CheckSignalThresholdMap(table, false);
    EXPECT_TRUE(host().thresholdBoolChecks.empty());
    {
        // Indexing a null value for writing would have turned it into an object.
        LayerDriver::Hold hold(*device);
        EXPECT_TRUE(device->jsonData_.isNull());
    }
    EXPECT_FALSE(std::get<3>(table.at("temp")));
}

}  // namespace
