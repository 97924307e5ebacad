// What the development host shows and counts: one line per record, batch and
// change report, polled rounds apart from a restore, failed passes, and the
// pass time from the first request to the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "devhost/app/RoundReporter.h"
#include "devhost/app/TimedExchange.h"
#include "support/ScriptedExchange.h"

namespace {

using devhost::RoundReporter;
using namespace std::chrono_literals;

devhost::PublishedRecord morvak7Record() {
    devhost::PublishedRecord record;
    record.sampleType = 5156;
    record.bytes.assign(27, 0);
    record.bytes[0] = 42;
    record.bytes[4] = 1;
    record.bytes[6] = 1;
    const float values[3] = {21.5f, 0.1234567f, -3.25f};
    std::memcpy(record.bytes.data() + 8, values, sizeof(values));
    const std::uint8_t time[7] = {0xEA, 0x07, 12, 21, 8, 5, 9};
    std::memcpy(record.bytes.data() + 20, time, sizeof(time));
    return record;
}

std::vector<std::string> linesOf(const std::ostringstream& out) {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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
    EXPECT_EQ(summary.rfind("summary of data id 42: 2 rounds, 2 failed passes, pass time median ", 0), 0u) << summary;
    // The slow pass is the maximum and at least its 20 ms delay.
    const auto max = summary.find("max ");
    ASSERT_NE(max, std::string::npos);
    EXPECT_GE(std::stod(summary.substr(max + 4)), 20.0) << summary;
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
    stop = true;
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
