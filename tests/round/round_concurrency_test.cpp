// Restores on two host threads while a third thread completes rounds as the
// poller does: rounds never overlap, and every record handed over is whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "round/RoundFixture.h"
#include "support/CapturedLines.h"

namespace {

// Every field of the record derives from one number.
Bytes patternRecord(std::uint32_t k) {
    const float analog = static_cast<float>(k);
    const auto state = static_cast<std::uint8_t>(k);
    return recordBytes(k, {state, state, state, state}, {bitsOf(analog), bitsOf(analog), bitsOf(analog)});
}

// The number a whole record derives from, or 0 for a torn one.
std::uint32_t patternOf(const Bytes& bytes) {
    if (bytes.size() != 27) return 0;
    std::uint32_t k;
    std::memcpy(&k, bytes.data(), sizeof(k));
    const Bytes expected = patternRecord(k);
    return std::equal(expected.begin(), expected.begin() + devhost::kRecordTimeAt, bytes.begin()) ? k : 0;
}

struct Event {
    char kind;  // P published, B batch, H history
    Bytes bytes;
    std::size_t rules = 0;
};

class Recorder : public devhost::HostObserver {
public:
    void onPublished(const devhost::PublishedRecord& record) override { add({'P', record.bytes}); }
    void onBatch(const devhost::BatchEvaluation& batch) override { add({'B', {}, batch.rules.size()}); }
    void onHistory(const std::vector<std::uint8_t>& entry) override { add({'H', entry}); }

    std::vector<Event> events() {
        std::lock_guard<std::mutex> guard(mutex_);
        return events_;
    }

private:
    void add(Event event) {
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<Event> events_;
};

TEST(RoundConcurrency, RestoresAndPollRoundsAreSerialisedAndPublishWholeRecords) {
    constexpr std::uint32_t kRounds = 200;
    LayerDriver device;
    {
        LayerDriver::Hold hold(device);
        device.b_mode_ = 5;
        device.upThresholdMap_["temp"] = LayerDriver::ThresholdTuple{"ALM", 10.0f, 5.0f, false, 1};
    }
    device.setValue("temp", 20);
    auto recorder = std::make_shared<Recorder>();
    devhost::stateOf(device).setObserver(recorder);

    CapturedStdout out;
    auto restorer = [&](std::uint32_t first) {
        for (std::uint32_t k = first; k < first + kRounds; ++k) {
            const Bytes bytes = patternRecord(k);
            EXPECT_TRUE(device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size())));
        }
    };
    std::thread hostA(restorer, 1000u);
    std::thread hostB(restorer, 2000u);
    std::thread sampler([&] {
        for (std::uint32_t k = 3000; k < 3000 + kRounds; ++k) {
            const Bytes bytes = patternRecord(k);
            device.updateRecord(
                [&](morvak7_Data_t& record) { std::memcpy(&record, bytes.data(), sizeof(record)); });
            device.RoundDone();
        }
    });
    hostA.join();
    hostB.join();
    sampler.join();
    const std::vector<std::string> lines = out.lines();

    const std::vector<Event> events = recorder->events();
    ASSERT_EQ(events.size(), 3 * 3 * kRounds);
    std::multiset<std::uint32_t> published;
    for (std::size_t i = 0; i < events.size(); i += 3) {
        SCOPED_TRACE(i / 3);
        ASSERT_EQ(events[i].kind, 'P');
        ASSERT_EQ(events[i + 1].kind, 'B');
        ASSERT_EQ(events[i + 2].kind, 'H');
        EXPECT_EQ(events[i + 1].rules, 1u) << "one round's rule batch";
        EXPECT_EQ(events[i].bytes, events[i + 2].bytes) << "history equals the hand-over";
        const std::uint32_t k = patternOf(events[i].bytes);
        EXPECT_NE(k, 0u) << "torn record";
        published.insert(k);
    }
    // A restore publishes its own bytes. A poll round publishes what the record
    // holds when it starts, which is a restore's if one came in between.
    for (std::uint32_t first : {1000u, 2000u})
        for (std::uint32_t k = first; k < first + kRounds; ++k) EXPECT_GE(published.count(k), 1u) << k;
    for (std::uint32_t k : published) EXPECT_TRUE(k >= 1000 && k < 3000 + kRounds) << k;

    ASSERT_EQ(lines.size(), 3 * kRounds);
    for (const std::string& line : lines) ASSERT_EQ(line, "rvSize is 1");
    EXPECT_TRUE(device.m_ruleBatch.empty());
    EXPECT_EQ(device.genJsonDataCalls, static_cast<int>(3 * kRounds));
}

}  // namespace
