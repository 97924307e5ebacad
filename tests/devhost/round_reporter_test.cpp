// What the development host shows and counts: one line per record, batch and
// change report, polled rounds apart from a restore, failed passes, and the
// pass time from the first request to the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "devhost/app/RecordCodec.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RoundReporter.h"
#include "devhost/app/TimedExchange.h"
#include "support/ScriptedExchange.h"
#include "testing/FloatBits.h"
#include "testing/Lines.h"

namespace {

using devhost::RoundReporter;
using namespace std::chrono_literals;

devhost::PublishedRecord morvak7Record() {
    devhost::RecordFields fields;
    fields.dataId = 42;
    fields.states[0] = 1;
    fields.states[2] = 1;
    const float values[3] = {21.5f, 0.1234567f, -3.25f};
    std::memcpy(fields.values, values, sizeof(values));
    const std::uint8_t time[7] = {0xEA, 0x07, 12, 21, 8, 5, 9};
    std::memcpy(fields.time, time, sizeof(time));
    devhost::PublishedRecord record;
    record.sampleType = 5156;
    record.bytes = devhost::encodeRecord(fields);
    return record;
}

std::vector<std::string> linesOf(const std::ostringstream& out) { return splitLines(out.str()); }

TEST(RoundReporter, ShowsRecordsBatchesAndReports) {
    std::ostringstream out;
    RoundReporter reporter(42, out, nullptr);
    reporter.setRestoring(true);
    reporter.onPublished(morvak7Record());
    reporter.setRestoring(false);
    reporter.onPublished(morvak7Record());
    devhost::BatchEvaluation batch;
    batch.rules.resize(3);
    batch.raised = {"A1", "A2"};
    reporter.onBatch(batch);
    batch.raised.clear();
    batch.cleared = {"A2"};
    reporter.onBatch(batch);
    reporter.onAOReport({"101900101", 25.3f});
    devhost::PublishedRecord odd;
    odd.bytes = {0xAB, 0x01};
    reporter.onPublished(odd);
    const std::string record =
        "data id 42, states 1 0 1 0, values 21.5 0.123456702 -3.25, time 2026-12-21 08:05:09";
    EXPECT_EQ(linesOf(out), (std::vector<std::string>{
                                "devhost: restored round: " + record,
                                "devhost: round 1: " + record,
                                "devhost: rule batch of 3: raised A1, A2; cleared none",
                                "devhost: rule batch of 3: raised none; cleared A2",
                                "devhost: change report: 101900101 = 25.2999992",
                                "devhost: round 2: 2 bytes: ab 01",
                            }));
    EXPECT_EQ(reporter.rounds(), 2u) << "a restore's round is shown, not counted";
}

TEST(RoundReporter, TimesPassesAndCountsTheFailedOnes) {
    std::ostringstream out;
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr);
    auto script = std::make_shared<ScriptedExchange>();
    devhost::TimedExchange exchange(std::make_unique<SharedExchange>(script), reporter);
    std::uint8_t slot[4];
    auto pass = [&](int requests) {
        for (int i = 0; i < requests; ++i) {
            if (exchange.send("127.0.0.1", 47808, {}) == 0) return;
            if (exchange.receive(slot) == 0) return;
        }
    };
    // A complete pass, one that fails at its third answer, one whose first send fails, a complete one.
    for (int i = 0; i < 7; ++i) script->add(ScriptedExchange::integer(1));
    script->add({ScriptedExchange::integer(1), ScriptedExchange::integer(1), ScriptedExchange::unanswered()});
    script->add(ScriptedExchange::notSent());
    ScriptedExchange::Step slow = ScriptedExchange::integer(1);
    slow.receiveDelay = 20ms;
    script->add(slow);
    for (int i = 0; i < 6; ++i) script->add(ScriptedExchange::integer(1));

    pass(7);
    reporter->onPublished(morvak7Record());
    pass(3);
    pass(1);
    pass(7);
    reporter->onPublished(morvak7Record());

    EXPECT_EQ(reporter->rounds(), 2u);
    EXPECT_EQ(reporter->failedPasses(), 2u);
    const std::vector<std::string> lines = reporter->summary();
    ASSERT_FALSE(lines.empty());
    const std::string summary = lines[0];
    EXPECT_EQ(summary.rfind("summary of data id 42: 2 rounds, 2 failed passes, pass time median ", 0), 0u)
        << summary;
    // The slow pass is the maximum and at least its 20 ms delay.
    const auto max = summary.find("max ");
    ASSERT_NE(max, std::string::npos);
    EXPECT_GE(std::stod(summary.substr(max + 4)), 20.0) << summary;
}

TEST(RoundReporter, GivesEachPointsResponseTimesAndHowOftenItAnswered) {
    std::ostringstream out;
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr);
    auto script = std::make_shared<ScriptedExchange>();
    devhost::TimedExchange exchange(std::make_unique<SharedExchange>(script), reporter);
    std::uint8_t slot[4];
    ScriptedExchange::Step slow = ScriptedExchange::integer(1);
    slow.receiveDelay = 30ms;
    // Point A answers twice, once slowly; point B once of twice; a request that never went out is not
    // counted.
    script->add({ScriptedExchange::integer(1), ScriptedExchange::integer(1), slow,
                 ScriptedExchange::unanswered(), ScriptedExchange::notSent()});
    devhost::BacnetRequest a, b;
    a.objectType = bacnet::kBinaryInput;
    a.instance = 10143;
    b.objectType = bacnet::kAnalogInput;
    b.instance = 19224;
    for (const devhost::BacnetRequest* request : {&a, &b, &a, &b, &b})
        if (exchange.send("127.0.0.1", 47808, *request) != 0) exchange.receive(slot);

    const std::vector<std::string> lines = reporter->summary();
    ASSERT_GE(lines.size(), 3u);
    const std::vector<std::string> points(lines.end() - 3, lines.end());
    EXPECT_EQ(points[0], "points of data id 42: 3 of 4 requests answered (75.0 %)");
    EXPECT_EQ(
        points[1].rfind("point binary-input 10143 of data id 42: 2 of 2 answered, response time median ", 0),
        0u)
        << points[1];
    const auto max = points[1].find("max ");
    ASSERT_NE(max, std::string::npos);
    EXPECT_GE(std::stod(points[1].substr(max + 4)), 30.0) << points[1];
    EXPECT_EQ(
        points[2].rfind("point analog-input 19224 of data id 42: 1 of 2 answered, response time median ", 0),
        0u)
        << points[2];
}

// A failing exchange that says why.
class FailingExchange : public devhost::BacnetExchange {
public:
    explicit FailingExchange(devhost::ExchangeFailure failure) : failure_(std::move(failure)) {}
    int send(const std::string&, unsigned short, const devhost::BacnetRequest&) override { return 1; }
    int receive(std::uint8_t (&)[4]) override { return 0; }
    devhost::ExchangeFailure lastFailure() const override { return failure_; }
    devhost::ExchangeFailure failure_;
};

TEST(RoundReporter, NamesThePointAndReasonOfEachFailedPassAndCountsThemPerReason) {
    std::ostringstream out;
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr);
    devhost::ExchangeFailure silent;
    silent.kind = devhost::ExchangeFailure::Kind::NoAnswer;
    silent.timeoutMs = 3000;
    auto failing = std::make_unique<FailingExchange>(silent);
    FailingExchange* inner = failing.get();
    devhost::TimedExchange exchange(std::move(failing), reporter);
    std::uint8_t slot[4];
    const devhost::BacnetRequest binary{OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    const devhost::BacnetRequest analog{OBJECT_ANALOG_INPUT, 19224, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(exchange.send("127.0.0.1", 47808, binary), 1);
        EXPECT_EQ(exchange.receive(slot), 0);
    }
    inner->failure_.kind = devhost::ExchangeFailure::Kind::Error;
    inner->failure_.errorClass = 1;
    inner->failure_.errorCode = 31;
    ASSERT_EQ(exchange.send("127.0.0.1", 47808, analog), 1);
    EXPECT_EQ(exchange.receive(slot), 0);

    const auto lines = linesOf(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "devhost: data id 42: pass failed at binary-input 10143: no answer within 3000 ms");
    EXPECT_EQ(lines[3],
              "devhost: data id 42: pass failed at analog-input 19224: Error: object: unknown-object");
    EXPECT_EQ(reporter->summary(),
              (std::vector<std::string>{
                  "summary of data id 42: 0 rounds, 4 failed passes",
                  "failed passes of data id 42: 3 at binary-input 10143: no answer within 3000 ms",
                  "failed passes of data id 42: 1 at analog-input 19224: Error: object: "
                  "unknown-object",
                  "points of data id 42: 0 of 4 requests answered (0.0 %)",
                  "point binary-input 10143 of data id 42: 0 of 3 answered",
                  "point analog-input 19224 of data id 42: 0 of 1 answered"}));
}

// One record line per round, written when the round's history write ends it,
// with the batch the round evaluated; a round without one still gets its line.
TEST(RoundReporter, WritesOneRecordLinePerRoundWithItsBatch) {
    std::ostringstream out, recordsOut;
    devhost::RecordSink records(recordsOut);
    RoundReporter reporter(42, out, nullptr, &records);
    reporter.setRestoring(true);
    reporter.onPublished(morvak7Record());
    devhost::BatchEvaluation batch;
    batch.rules.resize(2);
    batch.result = true;
    reporter.onBatch(batch);
    reporter.onHistory(morvak7Record().bytes);
    reporter.setRestoring(false);
    reporter.onPublished(morvak7Record());  // no batch, no history write
    devhost::PublishedRecord nan = morvak7Record();
    const float odd[3] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                          -0.0f};
    devhost::RecordFields nanFields = *devhost::decodeRecord(nan.bytes);
    std::memcpy(nanFields.values, odd, sizeof(odd));
    nan.bytes = devhost::encodeRecord(nanFields);
    reporter.onPublished(nan);
    reporter.onBatch(devhost::BatchEvaluation{});
    reporter.onHistory(nan.bytes);
    const std::string fields = "\"dataId\":42,\"time\":\"2026-12-21 08:05:09\",\"states\":[1,0,1,0],";
    EXPECT_EQ(
        linesOf(recordsOut),
        (std::vector<std::string>{
            "{" + fields +
                "\"values\":[21.5,0.123456702,-3.25],\"restore\":true,\"batchSize\":2,\"batchResult\":true}",
            "{" + fields +
                "\"values\":[21.5,0.123456702,-3.25],\"restore\":false,\"batchSize\":null,\"batchResult\":"
                "null}",
            "{" + fields +
                "\"values\":[\"nan\",\"-inf\",-0],\"restore\":false,\"batchSize\":0,\"batchResult\":false}",
        }));
}

// Nine significant digits read back to the same float, for any float.
TEST(RecordLine, FloatTextReadsBackBitForBit) {
    const float cases[] = {0.1234567f,      21.5f,       -3.25f, 1e-45f, 3.40282347e38f,
                           1.17549435e-38f, 16777217.0f, 0.1f,   -0.0f,  123456.789f};
    for (float value : cases) {
        const std::string text = devhost::floatText(value);
        EXPECT_EQ(floatBits(std::strtof(text.c_str(), nullptr)), floatBits(value)) << text;
    }
    EXPECT_EQ(devhost::floatText(std::numeric_limits<float>::infinity()), "inf");
}

TEST(RoundReporter, WaitEndsAtTheRoundsTheDeadlineOrTheStop) {
    std::ostringstream out;
    RoundReporter reporter(1, out, nullptr);
    std::atomic<bool> stop{false};
    EXPECT_FALSE(reporter.waitForRounds(1, RoundReporter::Clock::now() + 30ms, stop));
    std::thread publisher([&] {
        for (int i = 0; i < 3; ++i) reporter.onPublished(morvak7Record());
    });
    EXPECT_TRUE(reporter.waitForRounds(3, RoundReporter::Clock::now() + 10s, stop));
    publisher.join();
    EXPECT_FALSE(reporter.waitForRounds(std::nullopt, RoundReporter::Clock::now() + 30ms, stop))
        << "with no number of rounds, rounds already done do not end the wait";
    stop = true;
    EXPECT_FALSE(reporter.waitForRounds(std::nullopt, RoundReporter::Clock::time_point::max(), stop));
    EXPECT_FALSE(reporter.waitForRounds(4, RoundReporter::Clock::time_point::max(), stop));
}

}  // namespace

namespace {

TEST(HostDeviceState, AHostWithoutALogKeepsNothingOfItsRounds) {
    devhost::DeviceState state;
    state.setLogKept(false);
    for (int i = 0; i < 3; ++i)
        state.record([](devhost::HostLog& log) { log.published.push_back(morvak7Record()); });
    EXPECT_TRUE(state.snapshot().published.empty());
    state.setLogKept(true);
    state.record([](devhost::HostLog& log) { log.published.push_back(morvak7Record()); });
    EXPECT_EQ(state.snapshot().published.size(), 1u);
}

}  // namespace
