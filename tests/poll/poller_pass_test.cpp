// One poll pass (do_sample) against a scripted BACnet client: the points in
// table order, the values stored in the record, the log lines, the round.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "devhost/app/RecordCodec.h"
#include "poll/PollFixture.h"
#include "support/CapturedLines.h"
#include "support/PassLines.h"
#include "testing/FloatBits.h"

namespace {

using Lines = std::vector<std::string>;

// Goes through the probe for the device's own record, so a test can look at it even when no round
// was published.
morvak7_Data_t recordOf(morvak7& device) { return Morvak7Probe::record(device); }

using PollPass = PollFixture;

// Four binary inputs come first, then three analog inputs. In the log lines the number after "get"
// is the BACnet object type: 3 for binary input, 0 for analog input.
TEST_F(PollPass, CompletePassReadsSevenPointsInTableOrderThenCompletesARound) {
    exchange->add(fullPass({1, 0, 1, 0}, {21.5f, 0.1234567f, -3.25f}));
    CapturedStdout out;
    device->do_sample();
    EXPECT_EQ(out.lines(), passLines());

    // The instances are not in ascending order (10158 comes before 10152), so a pass that sorted
    // its points would fail the comparison by index below.
    const std::vector<std::pair<BACnetObjectType, unsigned int>> expected = {
        {OBJECT_BINARY_INPUT, 10143}, {OBJECT_BINARY_INPUT, 10158}, {OBJECT_BINARY_INPUT, 10152},
        {OBJECT_BINARY_INPUT, 10170}, {OBJECT_ANALOG_INPUT, 19224}, {OBJECT_ANALOG_INPUT, 10476},
        {OBJECT_ANALOG_INPUT, 10473}};
    const auto requests = exchange->requests();
    // Must stop the test on a mismatch, because the loop indexes requests by the length of the
    // expected list.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(requests[i].request.objectType, expected[i].first) << i;
        EXPECT_EQ(requests[i].request.instance, expected[i].second) << i;
        EXPECT_EQ(requests[i].request.property, PROP_PRESENT_VALUE) << i;
        EXPECT_EQ(requests[i].request.arrayIndex, BACNET_ARRAY_ALL) << i;
        EXPECT_EQ(requests[i].address, "127.0.0.1");
        EXPECT_EQ(requests[i].port, 47808);
    }

    const devhost::HostLog log = host();
    ASSERT_EQ(log.published.size(), 1u);
    // Decoding the published bytes checks what the host receives, not merely what the device holds
    // in memory.
    const std::optional<devhost::RecordFields> record = devhost::decodeRecord(log.published[0].bytes);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(record->states, record->states + 4),
              (std::vector<std::uint8_t>{1, 0, 1, 0}));
    // Exact comparison is right here, as the floats are carried without arithmetic: 0.1234567f
    // must survive although its log line shows fewer digits.
    EXPECT_EQ(record->values[0], 21.5f);
    EXPECT_EQ(record->values[1], 0.1234567f);
    EXPECT_EQ(record->values[2], -3.25f);
    EXPECT_EQ(log.history.size(), 1u);
}

TEST_F(PollPass, EmptyAddressWritesOnlyTheFirstLine) {
    device = makeDevice("");
    // A full script of replies is loaded, so the absence of requests comes from the empty address
    // and not from a lack of answers.
    exchange->add(fullPass({1, 1, 1, 1}, {1, 2, 3}));
    CapturedStdout out;
    device->do_sample();
    EXPECT_EQ(out.lines(), (Lines{"morvak7::RefreshStatus"}));
    EXPECT_TRUE(exchange->requests().empty());
    EXPECT_TRUE(host().published.empty());
}

TEST_F(PollPass, FailedExchangeEndsThePassWithoutARoundAndLeavesTheRecordAsItWas) {
    struct Case {
        const char* name;
        std::vector<ScriptedExchange::Step> steps;
        Lines lines;
    };
    using S = ScriptedExchange;
    // The failures fall on the fifth, second and third request. Each list of lines stops at the
    // failure message, with one value line for each reply that came before it.
    const std::vector<Case> cases = {
        {"first analog request not sent",
         {S::integer(1), S::integer(1), S::integer(1), S::integer(1), S::notSent()},
         {"morvak7::RefreshStatus", "127.0.0.1 get 3 10143 value:1", "127.0.0.1 get 3 10158 value:1",
          "127.0.0.1 get 3 10152 value:1", "127.0.0.1 get 3 10170 value:1", "send failed"}},
        {"second binary input unanswered",
         {S::integer(1), S::unanswered()},
         {"morvak7::RefreshStatus", "127.0.0.1 get 3 10143 value:1", "receive failed"}},
        {"third binary input unanswered",
         {S::integer(0), S::integer(1), S::unanswered()},
         {"morvak7::RefreshStatus", "127.0.0.1 get 3 10143 value:0", "127.0.0.1 get 3 10158 value:1",
          "receive failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case gives it an empty host log, so a round from one case cannot
        // hide in the next.
        device = makeDevice("127.0.0.1");
        // Older values from an earlier pass: 9 in every state, 7.5 in every value.
        Morvak7Probe::updateRecord(*device, [](morvak7_Data_t& record) {
            for (int i = 0; i < 4; ++i) record.bi_state[i] = 9;
            for (int i = 0; i < 3; ++i) record.ai_value[i] = 7.5f;
        });
        exchange->add(c.steps);
        CapturedStdout out;
        device->do_sample();
        EXPECT_EQ(out.lines(), c.lines);
        EXPECT_TRUE(host().published.empty()) << "a failed pass completes no round";
        EXPECT_TRUE(host().history.empty());
        // In the first case four 1s have been decoded and logged by now, yet the states must still
        // be 9. Storing each value as it arrives would fail here. 9 and 7.5 occur in no script, so
        // a leftover is told from a fresh value.
        const morvak7_Data_t record = recordOf(*device);
        // A pass's values go into the record whole, with its round.
        EXPECT_EQ(std::vector<std::uint8_t>(record.bi_state, record.bi_state + 4),
                  (std::vector<std::uint8_t>{9, 9, 9, 9}));
        EXPECT_EQ(record.ai_value[0], 7.5f);
        // The count is for this case alone: 5, 2 and 3 requests.
        EXPECT_EQ(exchange->requests().size(), c.steps.size()) << "nothing is asked after a failure";
    }
}

TEST_F(PollPass, BinaryStateIsTheLowByteOfTheDecodedInteger) {
    // Only the lowest eight bits survive: 257 is 0x101 and gives 1, 256 is 0x100 and gives 0, and
    // -1 has all bits set and gives 255.
    const std::vector<std::pair<std::int32_t, unsigned int>> cases = {
        {0, 0}, {1, 1}, {2, 2}, {255, 255}, {256, 0}, {257, 1}, {-1, 255}, {-256, 0}};
    for (const auto& [decoded, stored] : cases) {
        SCOPED_TRACE(decoded);
        device = makeDevice("127.0.0.1");
        exchange->add(fullPass({decoded, 0, 0, 0}, {0, 0, 0}));
        CapturedStdout out;
        device->do_sample();
        const Lines lines = out.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "127.0.0.1 get 3 10143 value:" + std::to_string(stored));
        EXPECT_EQ(recordOf(*device).bi_state[0], stored);
    }
}

TEST_F(PollPass, AnalogValueIsStoredBitForBitAndLoggedWithSixDigits) {
    struct Case {
        std::uint32_t bits;
        const char* text;
    };
    const std::vector<Case> cases = {
        {floatBits(21.5f), "21.5"},
        {floatBits(0.1234567f), "0.123457"},
        {floatBits(1e10f), "1e+10"},
        {0x7FC00123u, "nan"},  // a quiet NaN with a payload
        {floatBits(-std::numeric_limits<float>::infinity()), "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        device = makeDevice("127.0.0.1");
        auto steps = fullPass({0, 0, 0, 0}, {0, 0, 0});
        // Index 4 is the first analog step, after the four binary ones. Writing the raw bits lets
        // the script carry the NaN payload unchanged.
        steps[4].slot = c.bits;
        exchange->add(steps);
        CapturedStdout out;
        device->do_sample();
        const Lines lines = out.lines();
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[5], std::string("127.0.0.1 get 0 19224 value:") + c.text);
        const devhost::HostLog log = host();
        ASSERT_EQ(log.published.size(), 1u);
        const std::optional<devhost::RecordFields> record = devhost::decodeRecord(log.published[0].bytes);
        ASSERT_TRUE(record.has_value());
        // Bits are compared because a NaN is unequal to itself, and a float comparison would not
        // notice a lost payload either.
        EXPECT_EQ(floatBits(record->values[0]), c.bits);
    }
}

TEST_F(PollPass, NextCompletePassPublishesSevenFreshValues) {
    // The first pass uses up these three steps and ends at the unanswered one, so the second
    // starts exactly at the full script. Asking on after the failure would eat into that script
    // and shift the values.
    exchange->add(
        {ScriptedExchange::integer(1), ScriptedExchange::integer(1), ScriptedExchange::unanswered()});
    exchange->add(fullPass({0, 1, 0, 1}, {1.5f, 2.5f, 3.5f}));
    {
        CapturedStdout out;
        device->do_sample();
        device->do_sample();
    }
    const devhost::HostLog log = host();
    // Two passes ran, but only the complete one may publish.
    ASSERT_EQ(log.published.size(), 1u);
    const std::optional<devhost::RecordFields> record = devhost::decodeRecord(log.published[0].bytes);
    ASSERT_TRUE(record.has_value());
    // The first state was read as 1 in the failed pass and as 0 in this one, so a value kept from
    // the failed pass would show.
    EXPECT_EQ(std::vector<std::uint8_t>(record->states, record->states + 4),
              (std::vector<std::uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(record->values[0], 1.5f);
    EXPECT_EQ(record->values[2], 3.5f);
}

}  // namespace
