// What the development host shows and counts: one line per record, batch and
// change report, polled rounds apart from a restore, failed passes, and the
// pass time from the first request to the hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

#include <json/value.h>

#include "devhost/app/PassTimes.h"
#include "devhost/app/RecordCodec.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RoundReporter.h"
#include "devhost/app/RunFailure.h"
#include "devhost/app/TimedExchange.h"
#include "support/ScriptedExchange.h"
#include "testing/FloatBits.h"
#include "testing/Lines.h"

namespace {

using devhost::RoundReporter;
using namespace std::chrono_literals;

// Feeds rounds, batches, change reports and failing requests to a RoundReporter and compares what
// it writes, counts and sums up. Some tests call its callbacks directly; others send requests
// through a TimedExchange, which tells the reporter about each request, while the inner exchange
// decides the outcome. A pass ends with onPublished when it is complete or with the first send or
// receive that returns 0. The sample record built here is shared by most tests; its year is stored
// low byte first, so EA 07 is 0x07EA, or 2026. PassTimes, RecordSink and DeviceState are tested on
// their own.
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

// A search backwards from position 0 can match at the very start of a line and nowhere else, which
// makes it a prefix test. The lines found keep their order.
std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

TEST(RoundReporter, ShowsRecordsBatchesAndReports) {
    std::ostringstream out;
    RoundReporter reporter(42, out, nullptr);
    // The flag holds for the rounds published while it is set. It must be cleared before the next
    // record, which then becomes round 1 because the restored one took no number.
    reporter.setRestoring(true);
    reporter.onPublished(morvak7Record());
    reporter.setRestoring(false);
    reporter.onPublished(morvak7Record());
    devhost::BatchEvaluation batch;
    batch.rules.resize(3);
    batch.raised = {"A1", "A2"};
    reporter.onBatch(batch);
    // The same batch object is used again, so the raised list has to be emptied or the second line
    // would repeat A1 and A2.
    batch.raised.clear();
    batch.cleared = {"A2"};
    reporter.onBatch(batch);
    reporter.onAOReport({"101900101", 25.3f});
    // Two bytes are too few to decode as a record. The reporter then shows them in hex, and the
    // round still counts, as round 2.
    devhost::PublishedRecord odd;
    odd.bytes = {0xAB, 0x01};
    reporter.onPublished(odd);
    // Floats are shown with up to nine significant digits: 0.1234567f appears as 0.123456702,
    // while 21.5 needs no more than it has.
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
    // TimedExchange takes ownership of the exchange it is given, so the script sits behind a
    // shared pointer and the test can go on adding steps to it.
    devhost::TimedExchange exchange(std::make_unique<SharedExchange>(script), reporter);
    std::uint8_t slot[4];
    // Stops at the first send or receive that returns 0, so a failed pass uses up no further steps
    // of the script. The four passes below take 7, 3, 1 and 7 steps, which is exactly what is
    // added here.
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
    // The delay sits on the first answer of the last pass. It is counted in the pass time because
    // timing starts at the first request, not at the first answer.
    slow.receiveDelay = 20ms;
    script->add(slow);
    for (int i = 0; i < 6; ++i) script->add(ScriptedExchange::integer(1));

    pass(7);
    reporter->onPublished(morvak7Record());
    // No record is published after a failed pass. The two failures here, one at an answer and one
    // at a send, must each be counted, and neither may run on into the time of the complete pass
    // that follows.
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
    // Adding 4 skips the text "max ", and stod stops at the first character that is not part of
    // the number. There is a lower bound only, since a busy machine can make the pass longer but
    // not shorter than its delay.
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
    // The script is used up in this order: A answers, B answers, A answers after 30 ms, B stays
    // silent, and B's last request is not sent. That leaves four requests that went out and three
    // answers, hence 75.0 %. Receive is skipped when the send failed, because there is nothing to
    // wait for.
    for (const devhost::BacnetRequest* request : {&a, &b, &a, &b, &b})
        if (exchange.send("127.0.0.1", 47808, *request) != 0) exchange.receive(slot);

    const std::vector<std::string> lines = reporter->summary();
    ASSERT_GE(lines.size(), 3u);
    // The lines about points close the summary: one total and one line for each of the two points.
    // Counting from the end keeps the check apart from the lines about failed passes before them.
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
    // Sending succeeds, so each pass fails at its receive, which is where the reason is asked for.
    int send(const std::string&, unsigned short, const devhost::BacnetRequest&) override { return 1; }
    int receive(std::uint8_t (&)[4]) override { return 0; }
    devhost::ExchangeFailure lastFailure() const override { return failure_; }
    // Open to the tests, which change the reason between passes while a TimedExchange owns the
    // object.
    devhost::ExchangeFailure failure_;
};

TEST(RoundReporter, NamesThePointAndReasonOfEachFailedPassAndCountsThemPerReason) {
    std::ostringstream out;
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr);
    devhost::ExchangeFailure silent;
    silent.kind = devhost::ExchangeFailure::Kind::NoAnswer;
    silent.timeoutMs = 3000;
    auto failing = std::make_unique<FailingExchange>(silent);
    // The plain pointer is taken before the move and stays valid as long as exchange, the new
    // owner, lives.
    FailingExchange* inner = failing.get();
    devhost::TimedExchange exchange(std::move(failing), reporter);
    std::uint8_t slot[4];
    const devhost::BacnetRequest binary{OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    const devhost::BacnetRequest analog{OBJECT_ANALOG_INPUT, 19224, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(exchange.send("127.0.0.1", 47808, binary), 1);
        EXPECT_EQ(exchange.receive(slot), 0);
    }
    // The timeout of 3000 ms set earlier stays in the struct, but the line for an Error must not
    // mention it. Class 1 and code 31 are shown by their names, object and unknown-object.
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
    // Three failures with the same point and reason share one line with a count, while the other
    // point gets its own. With no answer at all, the lines of the points end after the count and
    // give no response time.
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
    // The restored round must be marked as such in its record line too, so the flag is cleared
    // only after onHistory has ended that round.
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
    // The optional can be dereferenced without a check because the bytes come straight from
    // encodeRecord. Decoding and encoding again swaps the values and leaves states and time as
    // they were.
    devhost::RecordFields nanFields = *devhost::decodeRecord(nan.bytes);
    std::memcpy(nanFields.values, odd, sizeof(odd));
    nan.bytes = devhost::encodeRecord(nanFields);
    reporter.onPublished(nan);
    // An empty batch is not the same as no batch: it gives size 0 and result false, while the
    // round before it, which had none, gives null for both.
    reporter.onBatch(devhost::BatchEvaluation{});
    reporter.onHistory(nan.bytes);
    // The part all three lines have in common. In the values, NaN and the infinities are written
    // as strings because JSON has no numbers for them, and negative zero keeps its sign.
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
    // Picked at the edges of the format: the smallest subnormal, the largest finite and the
    // smallest normal float, and negative zero. 16777217 is 2^24 + 1, which a float cannot hold,
    // so the literal itself is already rounded to 16777216.
    const float cases[] = {0.1234567f,      21.5f,       -3.25f, 1e-45f, 3.40282347e38f,
                           1.17549435e-38f, 16777217.0f, 0.1f,   -0.0f,  123456.789f};
    for (float value : cases) {
        const std::string text = devhost::floatText(value);
        // The bits are compared because == would take -0.0f and 0.0f for equal and let a lost sign
        // pass.
        EXPECT_EQ(floatBits(std::strtof(text.c_str(), nullptr)), floatBits(value)) << text;
    }
    EXPECT_EQ(devhost::floatText(std::numeric_limits<float>::infinity()), "inf");
}

TEST(RoundReporter, WaitEndsAtTheRoundsTheDeadlineOrTheStop) {
    std::ostringstream out;
    RoundReporter reporter(1, out, nullptr);
    std::atomic<bool> stop{false};
    // Nothing has been published yet, so the wait for one round runs into its deadline after 30 ms
    // and returns false.
    EXPECT_FALSE(reporter.waitForRounds(1, RoundReporter::Clock::now() + 30ms, stop));
    // Publishes from a second thread while the main thread may already be waiting, as the wait has
    // to notice rounds that come in meanwhile. Whichever thread is first, the count reaches 3.
    std::thread publisher([&] {
        for (int i = 0; i < 3; ++i) reporter.onPublished(morvak7Record());
    });
    // The 10 seconds are only a limit for a run that goes wrong; the wait ends as soon as the
    // third round is in.
    EXPECT_TRUE(reporter.waitForRounds(3, RoundReporter::Clock::now() + 10s, stop));
    publisher.join();
    EXPECT_FALSE(reporter.waitForRounds(std::nullopt, RoundReporter::Clock::now() + 30ms, stop))
        << "with no number of rounds, rounds already done do not end the wait";
    stop = true;
    // With the latest possible time as deadline, the stop flag is the one thing that can end this
    // wait. In the next call too: three rounds are done and four are asked for.
    EXPECT_FALSE(reporter.waitForRounds(std::nullopt, RoundReporter::Clock::time_point::max(), stop));
    EXPECT_FALSE(reporter.waitForRounds(4, RoundReporter::Clock::time_point::max(), stop));
}

// Exact over the first passes; beyond, an estimate close to the true median,
// whatever the order the times come in.
TEST(PassTimes, CountsMinMaxAndAMedianInBoundedMemory) {
    devhost::PassTimes few;
    // Sorted, these are 1, 2, 3 and 5. The count is even, so the median is the mean of the middle
    // two, (2 + 3) / 2 = 2.5, and with so few times it is exact.
    for (double ms : {5.0, 1.0, 3.0, 2.0}) few.add(ms);
    EXPECT_EQ(few.count(), 4u);
    EXPECT_EQ(few.min(), 1.0);
    EXPECT_EQ(few.max(), 5.0);
    EXPECT_EQ(few.median(), 2.5);
    EXPECT_TRUE(few.medianExact());

    struct Order {
        const char* name;
        // Takes the times by value, so every order starts from the same untouched list and may
        // rearrange its own copy.
        std::function<std::vector<double>(std::vector<double>)> arrange;
    };
    const Order orders[] = {
        {"ascending", [](std::vector<double> v) { return v; }},
        {"descending",
         [](std::vector<double> v) {
             std::reverse(v.begin(), v.end());
             return v;
         }},
        {"shuffled",
         [](std::vector<double> v) {
             // The fixed seed gives the same shuffle on every run with the same library, so a
             // failure can be repeated.
             std::shuffle(v.begin(), v.end(), std::mt19937(7));
             return v;
         }},
    };
    // Pass times as a loaded device gives them: most near 2 ms, a tail of slow ones.
    std::vector<double> times;
    std::mt19937 random(11);
    // A lognormal distribution has its median at e raised to its first parameter, here e^(log 2) =
    // 2 ms.
    std::lognormal_distribution<double> spread(std::log(2.0), 0.3);
    // Every 50th time gets 300 ms on top, 400 of the 20000. These few pull the mean and the
    // maximum up but hardly move the median, which is what the estimate has to get right.
    for (int i = 0; i < 20000; ++i) times.push_back(spread(random) + (i % 50 == 0 ? 300.0 : 0.0));
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // With 20000 times the middle two have the indexes 9999 and 10000.
    const double trueMedian = (sorted[9999] + sorted[10000]) / 2;
    for (const Order& order : orders) {
        devhost::PassTimes many;
        for (double ms : order.arrange(times)) many.add(ms);
        EXPECT_EQ(many.count(), 20000u) << order.name;
        EXPECT_EQ(many.min(), sorted.front()) << order.name;
        EXPECT_EQ(many.max(), sorted.back()) << order.name;
        EXPECT_FALSE(many.medianExact());
        // Minimum and maximum must be exact in any order, but the median may be off by 5 percent,
        // about 0.1 ms at a median near 2 ms.
        EXPECT_NEAR(many.median(), trueMedian, trueMedian * 0.05) << order.name;
    }
}

// A failing exchange that says why, with a changing value each pass.
TEST(RoundReporter, CountsFailuresByTheReasonsKindNotItsValue) {
    std::ostringstream out, recordsOut;
    devhost::RecordSink records(recordsOut);
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr, &records);
    devhost::ExchangeFailure half;
    half.kind = devhost::ExchangeFailure::Kind::NotWholeNumber;
    half.tag = 4;
    auto failing = std::make_unique<FailingExchange>(half);
    FailingExchange* inner = failing.get();
    devhost::TimedExchange exchange(std::move(failing), reporter);
    std::uint8_t slot[4];
    const devhost::BacnetRequest binary{OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    for (int i = 0; i < 50; ++i) {
        // The values run from 0.5 to 49.5, so each pass writes a different line while the summary
        // must still put all 50 into one entry. Were the value part of the key, the summary would
        // grow with every pass.
        inner->failure_.value = i + 0.5;
        ASSERT_EQ(exchange.send("127.0.0.1", 47808, binary), 1);
        EXPECT_EQ(exchange.receive(slot), 0);
    }
    // Starts from a fresh struct so that the tag and value of the first kind do not stay behind in
    // the second.
    inner->failure_ = devhost::ExchangeFailure{};
    inner->failure_.kind = devhost::ExchangeFailure::Kind::NoAnswer;
    inner->failure_.timeoutMs = 500;
    for (int i = 0; i < 3; ++i) {
        // The ignored datagram changes the line shown, with invoke ids 12, 13 and 14 in turn. The
        // summary leaves this detail out but still says "no matching answer" rather than "no
        // answer".
        inner->failure_.ignored = 1;
        inner->failure_.ignoredDetail = "ignored 1 from 127.0.0.1:47808: invoke id " +
                                        std::to_string(12 + i) + ", expected " + std::to_string(11 + i);
        ASSERT_EQ(exchange.send("127.0.0.1", 47808, binary), 1);
        EXPECT_EQ(exchange.receive(slot), 0);
    }
    // A pass cut short by the stop is shown, not counted.
    inner->failure_ = devhost::ExchangeFailure{};
    inner->failure_.kind = devhost::ExchangeFailure::Kind::Stopped;
    ASSERT_EQ(exchange.send("127.0.0.1", 47808, binary), 1);
    EXPECT_EQ(exchange.receive(slot), 0);

    const auto lines = linesOf(out);
    // 50 failures for the value, 3 for the missing answer and 1 line for the pass cut short make
    // 54.
    ASSERT_EQ(lines.size(), 54u);
    EXPECT_EQ(lines[1],
              "devhost: data id 42: pass failed at binary-input 10143: a Real 1.5, not a whole number of 32 "
              "bits, as a binary state must be");
    EXPECT_EQ(lines[50],
              "devhost: data id 42: pass failed at binary-input 10143: no matching answer within 500 ms; "
              "ignored 1 from 127.0.0.1:47808: invoke id 12, expected 11");
    EXPECT_EQ(lines[53],
              "devhost: data id 42: pass cut short at binary-input 10143: the run stopped while waiting for "
              "the answer");
    // One less than the lines shown, because the stopped pass is not a failure. Its request did go
    // out, though, so the points below count 54 requests.
    EXPECT_EQ(reporter->failedPasses(), 53u);
    EXPECT_EQ(
        reporter->summary(),
        (std::vector<std::string>{
            "summary of data id 42: 0 rounds, 53 failed passes",
            "failed passes of data id 42: 50 at binary-input 10143: a Real that is not a whole number of "
            "32 bits, as a binary state must be",
            "failed passes of data id 42: 3 at binary-input 10143: no matching answer within 500 ms",
            "points of data id 42: 0 of 54 requests answered (0.0 %)",
            "point binary-input 10143 of data id 42: 0 of 54 answered"}));

    // The records tell the same story, one line per failed pass.
    const auto recordLines = linesOf(recordsOut);
    // The stopped pass leaves no record line either. Index 52 is therefore the last of the three
    // unanswered passes, with invoke id 14.
    ASSERT_EQ(recordLines.size(), 53u);
    EXPECT_EQ(recordLines[52],
              "{\"dataId\":42,\"failedPass\":true,\"point\":\"binary-input 10143\",\"reason\":\"no matching "
              "answer within 500 ms; ignored 1 from 127.0.0.1:47808: invoke id 14, expected 13\"}");

    const Json::Value json = reporter->summaryJson();
    EXPECT_EQ(json["dataId"].asUInt(), 42u);
    EXPECT_EQ(json["failedPasses"].asUInt(), 53u);
    ASSERT_EQ(json["failures"].size(), 2u);
    EXPECT_EQ(json["failures"][0]["point"].asString(), "binary-input 10143");
    EXPECT_EQ(json["failures"][0]["count"].asUInt(), 50u);
    EXPECT_EQ(json["failures"][1]["reason"].asString(), "no matching answer within 500 ms");
    // The median has to be null and not 0, which would read as a measured time.
    EXPECT_TRUE(json["passTimes"]["medianMs"].isNull()) << "no pass completed";
}

// An exchange that answers with a remark.
class RemarkingExchange : public devhost::BacnetExchange {
public:
    int send(const std::string&, unsigned short, const devhost::BacnetRequest&) override { return 1; }
    int receive(std::uint8_t (&slot)[4]) override {
        // The answer itself is an ordinary zero; what the tests look at is the remark that comes
        // with it.
        std::memset(slot, 0, sizeof(slot));
        return 1;
    }
    devhost::AnswerRemark lastRemark() const override { return remark; }
    devhost::AnswerRemark remark;
};

TEST(RoundReporter, NamesAndCountsStatesThatAreNotZeroOrOne) {
    std::ostringstream out, recordsOut;
    devhost::RecordSink records(recordsOut);
    auto reporter = std::make_shared<RoundReporter>(42, out, nullptr, &records);
    auto remarking = std::make_unique<RemarkingExchange>();
    RemarkingExchange* inner = remarking.get();
    devhost::TimedExchange exchange(std::move(remarking), reporter);
    std::uint8_t slot[4];
    const devhost::BacnetRequest binary{OBJECT_BINARY_INPUT, 10158, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    const devhost::BacnetRequest plain{OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL};
    // Three states whose low byte differs from case to case: 2 stays 2, 256 becomes 0 and 257
    // becomes 1. The last two show why a remark is needed, since the byte kept looks like a valid
    // state.
    for (const char* value : {"2", "256", "257"}) {
        inner->remark = {devhost::AnswerRemark::Kind::StateNotZeroOrOne, 9, value,
                         std::to_string(std::stoul(value) & 0xFF)};
        exchange.send("127.0.0.1", 47808, binary);
        ASSERT_EQ(exchange.receive(slot), 1);
        // The remark must be cleared before the second request, or the plain point would be
        // reported with the same odd state.
        inner->remark = {};
        exchange.send("127.0.0.1", 47808, plain);
        ASSERT_EQ(exchange.receive(slot), 1);
        reporter->onPublished(morvak7Record());
    }
    // The stream also holds a line for each published round, so only the lines with this prefix
    // are compared.
    const auto lines = startingWith(linesOf(out), "devhost: data id 42: ");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "devhost: data id 42: binary-input 10158 answered a state that is not 0 or 1: "
                         "Enumerated 2 (the plug-in keeps its low byte, 2)",
                         "devhost: data id 42: binary-input 10158 answered a state that is not 0 or 1: "
                         "Enumerated 256 (the plug-in keeps its low byte, 0)",
                         "devhost: data id 42: binary-input 10158 answered a state that is not 0 or 1: "
                         "Enumerated 257 (the plug-in keeps its low byte, 1)",
                     }));
    const auto summary = reporter->summary();
    // Three remarks on one point make a single summary line that names the last value, 257. With
    // the line of rounds, the total of the points and the two points, that gives five.
    ASSERT_EQ(summary.size(), 5u) << "the rounds, the remarks, then how the points answered";
    EXPECT_EQ(summary[1],
              "answers of data id 42 with a state that is not 0 or 1: 3 at binary-input 10158, the last "
              "Enumerated 257");
    EXPECT_EQ(summary[2], "points of data id 42: 6 of 6 requests answered (100.0 %)");
    EXPECT_EQ(summary[3].rfind("point binary-input 10158 of data id 42: 3 of 3 answered, response time", 0),
              0u)
        << summary[3];
    // Unlike the summary, the records keep one line for every remark. The prefix leaves out the
    // lines of the three rounds.
    EXPECT_EQ(startingWith(linesOf(recordsOut), "{\"dataId\":42,\"point\":\"binary-input 10158\",\"remark\":")
                  .size(),
              3u)
        << recordsOut.str();
    EXPECT_EQ(reporter->summaryJson()["remarks"][0]["count"].asUInt(), 3u);
}

// A streambuf that takes nothing, as a full disk does.
class FullDisk : public std::streambuf {
protected:
    // Returning eof here, or a count of 0 from xsputn, makes the ostream set its badbit. Both are
    // overridden because a stream may write single characters or whole blocks. errno is set
    // because the expected message ends with the system's text for it.
    int_type overflow(int_type) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override {
        errno = ENOSPC;
        return 0;
    }
};

TEST(RecordSink, ALineThatCannotBeWrittenEndsTheRunNamingTheFile) {
    FullDisk disk;
    std::ostream full(&disk);
    const auto failure = std::make_shared<devhost::RunFailure>();
    // The sink is given a name for its output, used in the message, and a RunFailure shared with
    // the test, through which a failed write becomes the end of the run.
    devhost::RecordSink records(full, "--records file /dev/full", failure);
    EXPECT_TRUE(records.good());
    records.writeFailure(1, "binary-input 10143", "no answer within 3000 ms");
    EXPECT_FALSE(records.good());
    EXPECT_TRUE(failure->failed());
    EXPECT_EQ(failure->line(), "cannot write --records file /dev/full: No space left on device");
    // A second write after the failure must neither replace nor extend the message already kept.
    records.write(devhost::RoundLine{morvak7Record().bytes, false, std::nullopt, std::nullopt});
    EXPECT_EQ(failure->line(), "cannot write --records file /dev/full: No space left on device")
        << "the first error is the one told";
}

}  // namespace

namespace {

TEST(HostDeviceState, AHostWithoutALogKeepsNothingOfItsRounds) {
    devhost::DeviceState state;
    // While the log is off, whatever a callback adds must not be visible in a snapshot; otherwise
    // a long run would gather every round it publishes.
    state.setLogKept(false);
    for (int i = 0; i < 3; ++i)
        state.record([](devhost::HostLog& log) { log.published.push_back(morvak7Record()); });
    EXPECT_TRUE(state.snapshot().published.empty());
    state.setLogKept(true);
    state.record([](devhost::HostLog& log) { log.published.push_back(morvak7Record()); });
    // One and not four: switching the log on keeps what comes from then on and does not bring back
    // the three earlier records.
    EXPECT_EQ(state.snapshot().published.size(), 1u);
}

}  // namespace
