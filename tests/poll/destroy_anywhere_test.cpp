// A host may drop the last owner of a device from inside any host call that
// the device makes: on the sampling thread inside a round or a pass, or on a
// host thread inside a restore. The device goes, its round or pass ends at
// that call's return without touching it again, and nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "devhost/HostSide.h"
#include "poll/PollFixture.h"
#include "support/CapturedLines.h"
#include "support/ThreadCount.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char kGoneLine[] = "morvak7 42 destroyed inside its own round: the rest of it is dropped";

Json::Value modeZero() {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "0";
    return settings;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs `work` on its own thread; a deadlock there ends the test program with
// a message instead of hanging the suite.
void withWatchdog(const char* what, std::chrono::seconds limit, const std::function<void()>& work) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not finish within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
    worker.join();
}

enum class Where { SendSP, Batch, History, Receive };

// Drops the device when the round reaches the host call it names.
class Dropper : public devhost::HostObserver {
public:
    Dropper(Where where, morvak7* device) : where_(where), device_(device) {}
    void onPublished(const devhost::PublishedRecord&) override { dropAt(Where::SendSP); }
    void onBatch(const devhost::BatchEvaluation&) override { dropAt(Where::Batch); }
    void onHistory(const std::vector<std::uint8_t>&) override { dropAt(Where::History); }
    void dropAt(Where where) {
        if (where != where_) return;
        morvak7* const device = device_.exchange(nullptr);
        if (device == nullptr) return;
        delete device;
        dropped.set_value();
    }
    std::promise<void> dropped;

private:
    const Where where_;
    std::atomic<morvak7*> device_;
};

using DestroyAnywhere = PollFixture;

TEST_F(DestroyAnywhere, OnItsSamplingThreadInsideAHostCallOfItsRoundOrPass) {
    const std::size_t devicesBefore = devhost::hostside::count() - 1;  // the fixture's
    struct Case {
        const char* name;
        Where where;
        // The lines after the pass's first, up to the call that drops the device.
        std::vector<std::string> lines;
    };
    const std::vector<std::string> valueLines = {
        "127.0.0.1 get 3 10143 value:1", "127.0.0.1 get 3 10158 value:0", "127.0.0.1 get 3 10152 value:0",
        "127.0.0.1 get 3 10170 value:0", "127.0.0.1 get 0 19224 value:1", "127.0.0.1 get 0 10476 value:2",
        "127.0.0.1 get 0 10473 value:3"};
    std::vector<std::string> withCount = valueLines;
    withCount.push_back("rvSize is 0");
    const std::vector<Case> cases = {
        {"SendSP", Where::SendSP, valueLines},
        {"batch", Where::Batch, withCount},
        {"history", Where::History, withCount},
        {"receive", Where::Receive, {"127.0.0.1 get 3 10143 value:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = makeDevice("127.0.0.1");
        morvak7* const raw = device.release();
        auto dropper = std::make_shared<Dropper>(c.where, raw);
        std::future<void> dropped = dropper->dropped.get_future();
        devhost::stateOf(*raw).setObserver(dropper);
        auto steps = fullPass({1, 0, 0, 0}, {1, 2, 3});
        if (c.where == Where::Receive) {
            steps[1] = ScriptedExchange::unanswered();
            steps[1].onReceive = [dropper] { dropper->dropAt(Where::Receive); };
        }
        // The host drops its device only after its own call returned.
        std::promise<void> settingsDone;
        std::shared_future<void> settled = settingsDone.get_future().share();
        steps[0].onSend = [settled] { settled.wait(); };
        exchange->add(steps);

        CapturedStdout out;
        raw->InitSetting(modeZero());
        settingsDone.set_value();
        ASSERT_EQ(dropped.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(eventually([] { return samplingThreadCount() == 0; }, 10s)) << "the poller ended";
        std::vector<std::string> expected = {"morvak7::RefreshStatus"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(kGoneLine);
        // A line that the pass or round wrote after the drop would come here.
        std::this_thread::sleep_for(20ms);
        // The settings' line comes before or after the pass's first, as the
        // thread starts first.
        std::vector<std::string> lines;
        for (const std::string& line : out.lines())
            if (line != "InitSetting 42 b_mode_:0") lines.push_back(line);
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(devhost::hostside::count(), devicesBefore);
    }
}

TEST_F(DestroyAnywhere, InsideARestoreOnAHostThreadWhileThePollerWaitsForTheRound) {
    morvak7* const raw = device.release();
    std::promise<void> pollerAtLastPoint, restoreInRound;
    std::shared_future<void> restoreHolds = restoreInRound.get_future().share();
    auto steps = fullPass({1, 1, 1, 1}, {1, 2, 3});
    steps[6].onSend = [&, restoreHolds] {
        pollerAtLastPoint.set_value();
        restoreHolds.wait_for(10s);
    };
    exchange->add(steps);

    class DropInRestore : public devhost::HostObserver {
    public:
        std::atomic<morvak7*> device{nullptr};
        std::promise<void>* inRound = nullptr;
        std::atomic<int> published{0};
        void onPublished(const devhost::PublishedRecord&) override {
            ++published;
            morvak7* const doomed = device.exchange(nullptr);
            if (doomed == nullptr) return;
            inRound->set_value();
            // The poller is done with its exchanges and now waits for this round.
            std::this_thread::sleep_for(100ms);
            delete doomed;
        }
    };
    auto observer = std::make_shared<DropInRestore>();
    observer->device = raw;
    observer->inRound = &restoreInRound;
    devhost::stateOf(*raw).setObserver(observer);

    CapturedStdout out;
    raw->InitSetting(modeZero());
    std::future<void> atLastPoint = pollerAtLastPoint.get_future();
    ASSERT_EQ(atLastPoint.wait_for(30s), std::future_status::ready);
    const std::vector<std::uint8_t> cached(27, 0);
    bool restored = false;
    withWatchdog("a restore whose SendSP destroys the device", 30s,
                 [&] { restored = raw->LoadFromCache(cached.data(), 27); });
    EXPECT_TRUE(restored);
    EXPECT_EQ(samplingThreadCount(), 0) << "joined by the destructor";
    EXPECT_EQ(observer->published.load(), 1) << "the poller's round never came";
    const std::vector<std::string> lines = out.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kGoneLine);
}

TEST_F(DestroyAnywhere, FromAnotherThreadWhileTheRoundRunsTheRoundEndsWholeFirst) {
    std::promise<void> inSendSP;
    std::shared_future<void> destroying;
    class Blocker : public devhost::HostObserver {
    public:
        std::promise<void>* entered = nullptr;
        std::atomic<int> batches{0}, histories{0};
        void onPublished(const devhost::PublishedRecord&) override {
            entered->set_value();
            std::this_thread::sleep_for(100ms);
        }
        void onBatch(const devhost::BatchEvaluation&) override { ++batches; }
        void onHistory(const std::vector<std::uint8_t>&) override { ++histories; }
    };
    auto observer = std::make_shared<Blocker>();
    observer->entered = &inSendSP;
    devhost::stateOf(*device).setObserver(observer);
    exchange->add(fullPass({1, 1, 1, 1}, {1, 2, 3}));
    CapturedStdout out;
    device->InitSetting(modeZero());
    ASSERT_EQ(inSendSP.get_future().wait_for(30s), std::future_status::ready);
    withWatchdog("destroying a device from another thread", 30s, [&] { device.reset(); });
    EXPECT_EQ(observer->batches.load(), 1);
    EXPECT_EQ(observer->histories.load(), 1);
    for (const std::string& line : out.lines()) EXPECT_NE(line, kGoneLine);
}

}  // namespace
