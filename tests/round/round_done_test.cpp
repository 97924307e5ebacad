// A round as the host sees it: the steps in order, the arguments of every host
// call, the count line, the check pass of each mode and the cache restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "host/ttime.h"
#include "round/RoundFixture.h"
#include "support/CapturedLines.h"
#include "testing/Morvak7Probe.h"

namespace {

using Lines = std::vector<std::string>;

// Every host hand-over of a round, in the order the host saw it.
class EventRecorder : public devhost::HostObserver {
public:
    // The vector is borrowed, so it must outlive every round run with this recorder. Sharing it
    // lets a test's device hooks append to the same list, which puts host calls and driver hooks
    // into one order.
    explicit EventRecorder(std::vector<std::string>& events) : events_(events) {}
    // Each check is optional and runs inside the host call, so it sees the device in the middle of
    // a round. An exception thrown from one travels out through the round itself.
    std::function<void()> onPublishedCheck, onBatchCheck, onHistoryCheck, onAOReportCheck;

    void onPublished(const devhost::PublishedRecord&) override {
        events_.push_back("SendSP");
        if (onPublishedCheck) onPublishedCheck();
    }
    void onAOReport(const devhost::AOReportCall&) override {
        events_.push_back("CheckAOReport");
        if (onAOReportCheck) onAOReportCheck();
    }
    void onBatch(const devhost::BatchEvaluation&) override {
        // The name goes in before the check runs, so the step is listed even when the check
        // throws.
        events_.push_back("DoBatchCheckThreshold");
        if (onBatchCheck) onBatchCheck();
    }
    void onHistory(const std::vector<std::uint8_t>&) override {
        events_.push_back("SaveDeviceHistory");
        if (onHistoryCheck) onHistoryCheck();
    }

private:
    std::vector<std::string>& events_;
};

using Round = RoundFixture;

// The hooks below assert state that holds only between two neighbouring steps. A wrong order
// therefore shows up in the state at that moment as well as in the final list of events.
TEST_F(Round, RestoreRunsTheThirteenStepsInOrderWithTheirHostArguments) {
    device->m_thresholdResult = true;  // cleared before the checks
    {
        LayerDriver::Hold hold(*device);
        // The derived id replaces the fourth character with 6 and the ninth with 1. The x and y
        // mark those two places, so ABCxEFGHyJ becomes ABC6EFGH1J.
        device->aiSignalMap_["temp"] = {"ABCxEFGHyJ", "Temperature"};
    }
    device->setValue("temp", 12.5);
    // Only the derived id has a change-report setting: the signal copies it.
    device->m_aoReportSettings["ABC6EFGH1J"].absoluteEnabled = true;

    std::vector<std::string> events;
    auto recorder = std::make_shared<EventRecorder>(events);
    devhost::DeviceState& state = devhost::stateOf(*device);
    state.setObserver(recorder);

    // The data flag is already set when the record goes out, and a reset count of 0 proves that
    // publishing comes before the reset.
    recorder->onPublishedCheck = [&] {
        EXPECT_TRUE(device->m_hasData);
        EXPECT_EQ(state.snapshot().resets, 0);
    };
    // Together with the next hook this pins down the middle of the round: the status turns from 0
    // to 1 and the old threshold result is dropped after this hook, but before RunCheckThreshold.
    device->onReset = [&] {
        events.push_back("Reset");
        EXPECT_EQ(device->m_roundStatus, 0);
        EXPECT_TRUE(device->m_thresholdResult);
    };
    device->onRunCheckThreshold = [&] {
        events.push_back("RunCheckThreshold");
        EXPECT_EQ(device->m_roundStatus, 1);
        EXPECT_FALSE(device->m_thresholdResult);
        EXPECT_EQ(state.snapshot().resets, 1);
        // A host check of the driver's hook leaves a rule in the batch.
        device->m_ruleBatch.push_back(ruleFor("hook-rule", false));
    };
    device->onGenJsonData = [&] {
        events.push_back("GenJsonData");
        EXPECT_TRUE(device->layerMutexFree()) << "GenJsonData runs before the layer mutex";
    };
    // With one signal, one logged threshold check at this point means that the threshold check of
    // a signal comes before its change report.
    recorder->onAOReportCheck = [&] {
        EXPECT_FALSE(device->layerMutexFree()) << "the check pass holds the layer mutex";
        EXPECT_EQ(state.snapshot().thresholdChecks.size(), 1u) << "threshold check first";
    };
    // An empty history during the batch evaluation shows that saving comes later.
    recorder->onBatchCheck = [&] { EXPECT_TRUE(state.snapshot().history.empty()); };
    // The rule pushed by the RunCheckThreshold hook must still be there while history is saved, so
    // the batch cannot be cleared straight after its evaluation.
    recorder->onHistoryCheck = [&] {
        EXPECT_EQ(device->m_ruleBatch.size(), 1u) << "the batch is emptied last";
    };

    // Both bounds use the same whole-second clock as the round time. A finer clock could read
    // 12:00:00.7 here and then lie after a round stamped 12:00:00.
    const boost::posix_time::ptime before = boost::posix_time::second_clock::local_time();
    CapturedStdout out;
    ASSERT_TRUE(restore(someRecord));
    const Lines lines = out.lines();
    const boost::posix_time::ptime after = boost::posix_time::second_clock::local_time();

    EXPECT_EQ(events,
              (std::vector<std::string>{"SendSP", "Reset", "RunCheckThreshold", "GenJsonData",
                                        "CheckAOReport", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
    // The count is the hook's single rule. The numeric check of the signal adds none to the batch.
    EXPECT_EQ(lines, (Lines{"rvSize is 1"}));

    const devhost::HostLog log = host();
    ASSERT_EQ(log.published.size(), 1u);
    EXPECT_EQ(log.published[0].sampleType, 5156);
    EXPECT_FALSE(log.published[0].flag);
    const Bytes& sent = log.published[0].bytes;
    ASSERT_EQ(sent.size(), 27u);
    // Only the bytes before the time are compared with the cached ones, because the round
    // overwrites the last seven with its own time.
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + devhost::kRecordTimeAt, someRecord.begin()));
    EXPECT_GE(device->m_roundTime, before);
    EXPECT_LE(device->m_roundTime, after);
    EXPECT_EQ(device->m_roundTime.time_of_day().fractional_seconds(), 0);
    const ttime stamp = get_ttime(device->m_roundTime);
    // The stamp is recomputed from the round time the device kept, so the test does not depend on
    // when it runs.
    EXPECT_EQ(Bytes(sent.begin() + devhost::kRecordTimeAt, sent.end()), Bytes(stamp.bytes, stamp.bytes + 7));
    // The time is written into the device's record too, not just into the copy handed out, so the
    // record, the published bytes and the history entry agree.
    EXPECT_EQ(recordNow(), sent);
    ASSERT_EQ(log.history.size(), 1u);
    EXPECT_EQ(log.history[0], sent);

    ASSERT_EQ(log.thresholdChecks.size(), 1u);
    EXPECT_EQ(log.thresholdChecks[0].signalId, "ABC6EFGH1J");
    EXPECT_EQ(log.thresholdChecks[0].signalName, "Temperature");
    // 12.5 has an exact float form, so plain equality holds after the conversion from double.
    EXPECT_EQ(log.thresholdChecks[0].value, 12.5f);
    EXPECT_EQ(log.thresholdChecks[0].kind, 1);
    ASSERT_EQ(log.aoReports.size(), 1u);
    // The change report carries the signal's own id, while the threshold check above carries the
    // derived one. Swapping them would break the host's lookup of either.
    EXPECT_EQ(log.aoReports[0].signalId, "ABCxEFGHyJ");
    EXPECT_EQ(log.aoReports[0].value, 12.5f);
    // No setting existed under the signal's own id before the round. Finding one here shows that
    // it was copied from the derived id, and that the reported value is remembered in the copy.
    EXPECT_EQ(device->m_aoReportSettings.at("ABCxEFGHyJ").lastReportValue, 12.5f);

    ASSERT_EQ(log.batches.size(), 1u);
    ASSERT_EQ(log.batches[0].rules.size(), 1u);
    EXPECT_EQ(log.batches[0].rules[0].alarmId, "hook-rule");
    EXPECT_EQ(log.resets, 1);
    EXPECT_EQ(device->m_roundStatus, 1);
    EXPECT_TRUE(device->m_ruleBatch.empty());
    // It was true before the round and the only rule is inactive, so false here needs the clearing
    // step.
    EXPECT_FALSE(device->m_thresholdResult);
}

TEST_F(Round, ModesOtherThanOneAndFiveRunNoCheckPassButTheRestOfTheRound) {
    for (int mode : {0, 2, 3, 4, 6, -1, 15}) {
        SCOPED_TRACE(mode);
        // A new device for each mode starts with an empty host log and zero call counters, so the
        // counts below belong to one round.
        device = std::make_unique<LayerDriver>();
        {
            LayerDriver::Hold hold(*device);
            device->b_mode_ = mode;
            device->aiSignalMap_["temp"] = {"ABCDEFGHIJ", "Temperature"};
            // Both the signal map and a threshold table are filled, and the value of 50 is well
            // above the limit of 0. Either check pass would leave a trace if it ran.
            device->upThresholdMap_["temp"] = LayerDriver::ThresholdTuple{"A1", 0.0f, 0.0f, false, 1};
        }
        device->setValue("temp", 50);
        // The rules are placed before the round, so the batch has content without a check pass.
        // The active r2 is what makes the threshold result true at the end.
        device->m_ruleBatch = {ruleFor("r1", false), ruleFor("r2", true)};

        CapturedStdout out;
        ASSERT_TRUE(restore(someRecord));
        EXPECT_EQ(out.lines(), (Lines{"rvSize is 2"}));

        EXPECT_EQ(device->genJsonDataCalls, 0);
        // This hook belongs to every round, whatever the mode, unlike GenJsonData.
        EXPECT_EQ(device->runCheckThresholdCalls, 1);
        {
            LayerDriver::Hold hold(*device);
            // Still null means that the values were neither refreshed nor looked up, since a
            // lookup by name would have turned them into an object.
            EXPECT_TRUE(device->jsonData_.isNull());
        }
        const devhost::HostLog log = host();
        EXPECT_TRUE(log.thresholdChecks.empty());
        EXPECT_TRUE(log.aoReports.empty());
        EXPECT_TRUE(log.thresholdBoolChecks.empty());
        ASSERT_EQ(log.batches.size(), 1u);
        EXPECT_EQ(log.batches[0].rules.size(), 2u);
        EXPECT_EQ(log.published.size(), 1u);
        EXPECT_EQ(log.history.size(), 1u);
        EXPECT_TRUE(device->m_ruleBatch.empty());
        EXPECT_TRUE(device->m_thresholdResult);
    }
}

TEST_F(Round, ModesOtherThanOneAndFiveCompleteWhileAnotherThreadHoldsTheLayerMutex) {
    for (int mode : {0, 3, 4, -1}) {
        SCOPED_TRACE(mode);
        device = std::make_unique<LayerDriver>();
        {
            LayerDriver::Hold hold(*device);
            device->b_mode_ = mode;
        }
        std::promise<void> held, release;
        std::thread holder([&] {
            // The holder signals only once it owns the mutex, and the main thread waits for that
            // signal. Without this the round could slip through before the lock was taken.
            std::lock_guard<std::mutex> layer(device->layerMutex());
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        CapturedStdout out;
        // The launch policy forces a separate thread. A deferred call would not start until get()
        // and the timed wait would never report it ready.
        std::future<bool> round = std::async(std::launch::async, [&] { return restore(someRecord); });
        // Bounded: a round that waited for the mutex would not be ready before
        // the holder lets go, which it does only after this wait.
        const bool completed = round.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // The mutex is released before the result is judged. A round that did wait for it can then
        // finish, so the test fails instead of hanging in get().
        release.set_value();
        holder.join();
        EXPECT_TRUE(completed) << "the round waited for the layer mutex";
        EXPECT_TRUE(round.get());
        EXPECT_EQ(out.lines(), (Lines{"rvSize is 0"}));
        EXPECT_EQ(host().history.size(), 1u);
    }
}

TEST_F(Round, ThresholdResultIsClearedThenOredWithTheBatchEvaluation) {
    struct Case {
        const char* name;
        bool before;      // value before the round
        bool setByHook;   // a host check in the round's hook set it
        bool activeRule;  // the batch evaluation returns true
        bool expected;
    };
    // The expected value is the hook's flag ORed with the batch result, and the value from before
    // the round has no part in it. In the third case true OR false gives true; in the first the
    // stale true is gone and false OR false remains.
    const Case cases[] = {
        {"stale true, nothing active", true, false, false, false},
        {"false, batch true", false, false, true, true},
        {"set during the round, batch false", false, true, false, true},
        {"stale true, batch true", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = std::make_unique<LayerDriver>();
        {
            LayerDriver::Hold hold(*device);
            // Mode 0 has no check pass, so the hook and the batch are the only sources of the
            // result.
            device->b_mode_ = 0;
        }
        device->m_thresholdResult = c.before;
        device->onRunCheckThreshold = [&] {
            if (c.setByHook) device->m_thresholdResult = true;
            device->m_ruleBatch.push_back(ruleFor("rule", c.activeRule));
        };
        CapturedStdout out;
        ASSERT_TRUE(restore(someRecord));
        EXPECT_EQ(device->m_thresholdResult, c.expected);
        ASSERT_EQ(host().batches.size(), 1u);
        // The batch's own result is logged before the OR, so it follows the rule alone even where
        // the hook has set the flag.
        EXPECT_EQ(host().batches[0].result, c.activeRule);
    }
}

TEST_F(Round, SignalMapPassChecksNumericValuesUnderTheDerivedId) {
    {
        LayerDriver::Hold hold(*device);
        // A signal is checked only if it has a numeric value and an id of at least nine
        // characters, since the ninth is replaced. AAABBBCCCDD becomes AAA6BBCC1DD, while
        // 123612341 already has 6 and 1 in those places and stays the same.
        device->aiSignalMap_ = {
            {"a", {"AAABBBCCCDD", "name a"}},  // real value
            {"b", {"123612341", "name b"}},    // integer value; already its own derived id
            {"c", {"CCCCCCCCC", "name c"}},    // explicit null
            {"d", {"DDDDDDDDD", "name d"}},    // no value at all
            {"e", {"SHORT", "name e"}},        // too short for a derived id
            {"f", {"FFFFFFFFF", "name f"}},    // a text, even one of digits
            {"g", {"GGGGGGGGG", "name g"}},    // a boolean
            {"h", {"12345678", "name h"}},     // one character short
        };
    }
    device->setValue("a", 12.5);
    device->setValue("b", 7);
    device->setValue("c", Json::Value());
    device->setValue("e", 3.0);
    device->setValue("f", "42");
    device->setValue("g", true);
    device->setValue("h", 1.0);
    // The setting sits under a's derived id only, so a reports through the fallback, while b finds
    // its setting directly.
    device->m_aoReportSettings["AAA6BBCC1DD"].absoluteEnabled = true;  // fallback of a
    device->m_aoReportSettings["123612341"].absoluteEnabled = true;    // b's own

    CapturedStdout out;
    ASSERT_TRUE(restore(someRecord));
    // Two signals are checked below and the count is still 0, because this pass reports straight
    // to the host and puts no rule in the batch.
    EXPECT_EQ(out.lines(), (Lines{"rvSize is 0"}));

    const devhost::HostLog log = host();
    // Only a and b remain. The others drop out for a null, a missing value, a text, a boolean or a
    // short id.
    ASSERT_EQ(log.thresholdChecks.size(), 2u);
    EXPECT_EQ(log.thresholdChecks[0].signalId, "AAA6BBCC1DD");
    EXPECT_EQ(log.thresholdChecks[0].signalName, "name a");
    EXPECT_EQ(log.thresholdChecks[0].value, 12.5f);
    EXPECT_EQ(log.thresholdChecks[1].signalId, "123612341");
    EXPECT_EQ(log.thresholdChecks[1].signalName, "name b");
    EXPECT_EQ(log.thresholdChecks[1].value, 7.0f);
    for (const auto& check : log.thresholdChecks) EXPECT_EQ(check.kind, 1);

    ASSERT_EQ(log.aoReports.size(), 2u);
    EXPECT_EQ(log.aoReports[0].signalId, "AAABBBCCCDD");
    EXPECT_EQ(log.aoReports[0].value, 12.5f);
    EXPECT_EQ(log.aoReports[1].signalId, "123612341");
    EXPECT_EQ(log.aoReports[1].value, 7.0f);

    // The map keeps every id as it was, the short ones included.
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->aiSignalMap_.at("a").first, "AAABBBCCCDD");
        EXPECT_EQ(device->aiSignalMap_.at("e").first, "SHORT");
        EXPECT_EQ(device->aiSignalMap_.size(), 8u);
    }
    // The lookup added the missing one as null.
    {
        LayerDriver::Hold hold(*device);
        ASSERT_TRUE(device->jsonData_.isMember("d"));
        EXPECT_TRUE(device->jsonData_["d"].isNull());
        // Seven values were set, and the lookup of d makes the eighth member.
        EXPECT_EQ(device->jsonData_.size(), 8u);
    }
}

TEST_F(Round, Morvak7ModeOneRoundAddsANullMemberPerSignalAndChecksNothing) {
    morvak7 driver;
    Morvak7Probe::setSignal(driver, "k1", "AAAAAAAAAA", "one");
    Morvak7Probe::setSignal(driver, "k2", "BBBBBBBBBB", "two");
    // The values start as null rather than as an empty object, so the first lookup has to create
    // the object as well as the member.
    ASSERT_TRUE(Morvak7Probe::currentValues(driver).isNull());
    CapturedStdout out;
    ASSERT_TRUE(driver.LoadFromCache(someRecord.data(), 27));
    // A signal added between rounds must be picked up by the next one, while k1 and k2 keep the
    // null members they already have.
    Morvak7Probe::setSignal(driver, "k3", "CCCCCCCCCC", "three");
    ASSERT_TRUE(driver.LoadFromCache(someRecord.data(), 27));
    EXPECT_EQ(out.lines(), (Lines{"rvSize is 0", "rvSize is 0"}));

    const Json::Value current = Morvak7Probe::currentValues(driver);
    ASSERT_TRUE(current.isObject());
    EXPECT_EQ(current.getMemberNames(), (std::vector<std::string>{"k1", "k2", "k3"}));
    for (const std::string& key : current.getMemberNames()) EXPECT_TRUE(current[key].isNull()) << key;
    const devhost::HostLog log = devhost::stateOf(driver).snapshot();
    EXPECT_TRUE(log.thresholdChecks.empty());
    EXPECT_TRUE(log.aoReports.empty());
    ASSERT_EQ(log.batches.size(), 2u);
    EXPECT_TRUE(log.batches[0].rules.empty());
    EXPECT_EQ(log.history.size(), 2u);
}

TEST_F(Round, ThresholdTablePassChecksTheFourTablesInOrder) {
    {
        LayerDriver::Hold hold(*device);
        device->b_mode_ = 5;
        device->upThresholdMap_["sig"] = LayerDriver::ThresholdTuple{"UP", 10.0f, 5.0f, false, 1};
        device->up2ThresholdMap_["sig"] = LayerDriver::ThresholdTuple{"UP2", 30.0f, 25.0f, false, 2};
        device->lowThresholdMap_["sig"] = LayerDriver::ThresholdTuple{"LOW", 5.0f, 8.0f, false, 3};
        device->low2ThresholdMap_["sig"] = LayerDriver::ThresholdTuple{"LOW2", 20.0f, 22.0f, false, 4};
        // This entry has no current value. It must be skipped, which is why the count below is 4
        // and not 5.
        device->low2ThresholdMap_["absent"] = LayerDriver::ThresholdTuple{"NONE", 0.0f, 0.0f, false, 5};
    }
    device->setValue("sig", 20);
    device->onGenJsonData = [&] { EXPECT_TRUE(device->layerMutexFree()); };

    CapturedStdout out;
    ASSERT_TRUE(restore(someRecord));
    // Every check of a present value adds a rule, active or not, so the two inactive ones count as
    // well.
    EXPECT_EQ(out.lines(), (Lines{"rvSize is 4"}));

    const devhost::HostLog log = host();
    ASSERT_EQ(log.thresholdBoolChecks.size(), 4u);
    const char* order[] = {"UP", "UP2", "LOW", "LOW2"};
    // The value is 20. It is above the upper limit of 10 but not 30, and it is not below the lower
    // limit of 5. It equals the last limit of 20, so a lower limit is active at the limit itself.
    const bool active[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log.thresholdBoolChecks[i].alarmId, order[i]);
        EXPECT_EQ(log.thresholdBoolChecks[i].active, active[i]) << order[i];
    }
    ASSERT_EQ(log.batches.size(), 1u);
    EXPECT_EQ(log.batches[0].rules.size(), 4u);
    EXPECT_TRUE(log.batches[0].result);
    EXPECT_TRUE(device->m_thresholdResult);
    EXPECT_TRUE(device->m_ruleBatch.empty());
    // The pass reads without adding members.
    {
        LayerDriver::Hold hold(*device);
        // The signal map pass would have added a null member for a missing value; this one leaves
        // the object as it was.
        EXPECT_EQ(device->jsonData_.getMemberNames(), (std::vector<std::string>{"sig"}));
        // The fourth element is the active flag. It started as false, so the pass has written the
        // outcome back into the table for later rounds.
        EXPECT_TRUE(std::get<3>(device->upThresholdMap_.at("sig")));
        EXPECT_TRUE(std::get<3>(device->low2ThresholdMap_.at("sig")));
    }
}

TEST_F(Round, ExceptionInTheCheckPassEndsTheRoundAndReleasesBothLocks) {
    {
        LayerDriver::Hold hold(*device);
        // One signal is enough to force a lookup; with an empty map the pass would never touch the
        // bad value and nothing would throw.
        device->aiSignalMap_["temp"] = {"ABCDEFGHIJ", "Temperature"};
    }
    // A current-value object that is no object cannot be looked up by name.
    device->setValueSource([](Json::Value& current) { current = Json::Value(Json::arrayValue); });
    CapturedStdout out;
    EXPECT_THROW(restore(someRecord), Json::LogicError);
    // The count line is printed after the check pass, so a round that fails there prints nothing.
    EXPECT_TRUE(out.lines().empty());
    EXPECT_TRUE(device->layerMutexFree());

    devhost::HostLog log = host();
    // Publishing comes before the check pass and is not undone. The batch evaluation and the
    // history save come later and are skipped.
    EXPECT_EQ(log.published.size(), 1u);
    EXPECT_TRUE(log.batches.empty());
    EXPECT_TRUE(log.history.empty());

    // Another thread can complete the next round.
    device->setValueSource([](Json::Value& current) { current = Json::Value(Json::objectValue); });
    bool restored = false;
    CapturedStdout next;
    // A different thread is used because a lock left held might still let its own thread in again,
    // if it were recursive. From here a forgotten lock would block.
    std::thread other([&] { restored = restore(someRecord); });
    other.join();
    EXPECT_TRUE(restored);
    EXPECT_EQ(next.lines(), (Lines{"rvSize is 0"}));
    EXPECT_EQ(host().history.size(), 1u);
}

TEST_F(Round, ARoundEndedByAnExceptionEmptiesTheBatchAndRulesAddedBetweenRoundsStay) {
    {
        LayerDriver::Hold hold(*device);
        device->b_mode_ = 5;
        device->upThresholdMap_["sig"] = LayerDriver::ThresholdTuple{"UP", 10.0f, 5.0f, false, 1};
    }
    device->setValue("sig", 20);
    std::vector<std::string> events;
    auto recorder = std::make_shared<EventRecorder>(events);
    bool throwInBatch = true;
    // Throwing here fails the round late, after its rule is in the batch and the count line is
    // out, but before history is saved.
    recorder->onBatchCheck = [&] {
        if (throwInBatch) throw std::runtime_error("host batch fault");
    };
    devhost::stateOf(*device).setObserver(recorder);

    CapturedStdout out;
    EXPECT_THROW(restore(someRecord), std::runtime_error);
    EXPECT_TRUE(device->m_ruleBatch.empty()) << "emptied on the exception's way out";

    throwInBatch = false;
    ASSERT_TRUE(restore(someRecord));
    // A rule that the host adds between rounds is the next round's.
    device->CheckThresholdBool(7, "other", "BETWEEN", "1", "", true, 1);
    ASSERT_TRUE(restore(someRecord));
    // The failed round still printed its count of 1. The last round counts 2, the rule added in
    // between and its own.
    EXPECT_EQ(out.lines(), (Lines{"rvSize is 1", "rvSize is 1", "rvSize is 2"}));
    const devhost::HostLog log = host();
    // The failed evaluation is logged too, so index 1 is the first good round and index 2 the one
    // after the added rule.
    ASSERT_EQ(log.batches.size(), 3u);
    EXPECT_EQ(log.batches[1].rules.size(), 1u) << "not the failed round's rule again";
    ASSERT_EQ(log.batches[2].rules.size(), 2u);
    EXPECT_EQ(log.batches[2].rules[0].alarmId, "BETWEEN");
    // Three rounds ran but only two reached the history step.
    EXPECT_EQ(log.history.size(), 2u);
}

// --- cache restore ---

using Restore = RoundFixture;

TEST_F(Restore, OnlyExactlyTwentySevenBytesAreAccepted) {
    const Bytes before = recordNow();
    const Bytes longRecord = recordBytes(9, {9, 9, 9, 9}, {1, 2, 3});
    // 26 and 28 are the nearest misses, 20 stops just before the time and 54 is two whole records.
    // The negative lengths catch a check that drops the sign.
    for (int length : {0, 1, 20, 26, 28, 54, -27, std::numeric_limits<int>::min()}) {
        SCOPED_TRACE(length);
        Bytes buffer = longRecord;
        // The buffer is longer than the largest length tried, so a faulty read would stay inside
        // it. Its first 27 bytes form a whole record, which leaves the length as the only reason
        // to refuse.
        buffer.resize(64, 0xAB);
        CapturedStdout out;
        EXPECT_FALSE(device->LoadFromCache(buffer.data(), length));
        EXPECT_TRUE(out.lines().empty());
    }
    {
        CapturedStdout out;
        // The length is right here, so the null pointer alone must cause the refusal.
        EXPECT_FALSE(device->LoadFromCache(nullptr, 27));
        EXPECT_TRUE(out.lines().empty());
    }
    // A refused restore leaves no trace: the record, the data flag and the host log are as they
    // were before.
    EXPECT_EQ(recordNow(), before);
    EXPECT_FALSE(device->m_hasData);
    const devhost::HostLog log = host();
    EXPECT_TRUE(log.published.empty());
    EXPECT_TRUE(log.history.empty());
    EXPECT_TRUE(log.batches.empty());
    EXPECT_EQ(log.resets, 0);
}

TEST_F(Restore, TextOverloadGoesThroughTheByteOverload) {
    VDeviceInterface& asHost = *device;
    // Building the string from a range keeps zero bytes in the record, where a C string would end
    // at the first one.
    const std::string text(someRecord.begin(), someRecord.end());
    CapturedStdout out;
    EXPECT_FALSE(asHost.LoadFromCache(text.substr(0, 26)));
    // The extra zero byte makes 28, so the size of the string decides, not its length up to a
    // terminator.
    EXPECT_FALSE(asHost.LoadFromCache(text + '\0'));
    EXPECT_TRUE(asHost.LoadFromCache(text));
    // One line for three calls shows that the two refused texts started no round.
    EXPECT_EQ(out.lines(), (Lines{"rvSize is 0"}));
    const devhost::HostLog log = host();
    ASSERT_EQ(log.published.size(), 1u);
    EXPECT_TRUE(std::equal(someRecord.begin(), someRecord.begin() + devhost::kRecordTimeAt,
                           log.published[0].bytes.begin()));
    EXPECT_TRUE(device->m_hasData);
}

TEST_F(Restore, CachedPointValuesAndDataIdArePublishedBitForBit) {
    // A signalling NaN, a negative NaN with a payload, minus infinity.
    const Bytes cached = recordBytes(0xA1B2C3D4u, {0, 1, 2, 255}, {0x7FA00001u, 0xFFC12345u, 0xFF800000u});
    CapturedStdout out;
    ASSERT_TRUE(restore(cached));
    const devhost::HostLog log = host();
    ASSERT_EQ(log.published.size(), 1u);
    ASSERT_EQ(log.history.size(), 1u);
    for (const Bytes& sent : {log.published[0].bytes, log.history[0]}) {
        ASSERT_EQ(sent.size(), 27u);
        // Bytes are compared because a NaN never equals itself. Moving the values as floats could
        // also change them: quieting the signalling NaN 0x7FA00001 would turn it into 0x7FE00001.
        EXPECT_EQ(Bytes(sent.begin(), sent.begin() + devhost::kRecordTimeAt),
                  Bytes(cached.begin(), cached.begin() + devhost::kRecordTimeAt));
    }
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->data_.data_id, 0xA1B2C3D4u);
    }
}

// --- the record ---

TEST(SampleRecord, FieldsSitAtTheirOffsetsInLittleEndianOrder) {
    // The fields add up to 4 + 4 + 12 + 7 = 27. Without packing, the four-byte alignment would pad
    // the record to 28 and stored records would no longer fit.
    static_assert(sizeof(morvak7_Data_t) == 27, "stored format");
    morvak7_Data_t record;
    std::memset(&record, 0, sizeof(record));
    // Each byte of the number differs, so the order in memory is visible: the lowest byte, 01,
    // comes first.
    record.data_id = 0x04030201u;
    for (int i = 0; i < 4; ++i) record.bi_state[i] = static_cast<std::uint8_t>(0x10 + i);
    record.ai_value[0] = 1.0f;
    record.ai_value[1] = -2.5f;
    record.ai_value[2] = std::numeric_limits<float>::infinity();
    ttime time{};
    for (int i = 0; i < 7; ++i) time.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    record.sample_time = time;

    // The floats are their IEEE 754 bits with the lowest byte first. For example, -2.5f is
    // 0xC0200000 and is stored as 00 00 20 C0.
    EXPECT_EQ(bytesOfRecord(record), (Bytes{0x01, 0x02, 0x03, 0x04,                       // data_id
                                            0x10, 0x11, 0x12, 0x13,                       // bi_state
                                            0x00, 0x00, 0x80, 0x3F,                       // 1.0f
                                            0x00, 0x00, 0x20, 0xC0,                       // -2.5f
                                            0x00, 0x00, 0x80, 0x7F,                       // +inf
                                            0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6}));  // sample_time
}

}  // namespace
