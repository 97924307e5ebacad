// Reloads on a host thread while rounds run their check passes on another:
// every check pass sees whole tables, of one load or of the next. Built with
// ThreadSanitizer, this test also shows that no read races a write.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "settings/SettingsFixture.h"
#include "support/CapturedLines.h"

namespace {

using SettingsConcurrency = SettingsFixture;

std::string fullElement(const std::string& id, const std::string& name) {
    return R"({"ID": ")" + id + R"(", "SignalName": ")" + name + R"(",
        "UpValue": "30", "UpReconverValue": "28", "UpAlarmLevel": "2",
        "Up2Value": "40", "Up2ReconverValue": "38", "Up2AlarmLevel": "3",
        "LowValue": "10", "LowReconverValue": "12", "LowAlarmLevel": "4",
        "Low2Value": "5", "Low2ReconverValue": "7", "Low2AlarmLevel": "5"})";
}

TEST_F(SettingsConcurrency, ReloadsNeverShowACheckPassAHalfBuiltTable) {
    const Json::Value first =
        parseJson(R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {)" + std::string(R"("a": )") +
                  fullElement("A", "S1") + "," + R"("b": )" + fullElement("B", "S2") + "," + R"("c": )" +
                  fullElement("C", "S3") + "," + R"("d": )" + fullElement("D", "S4") + "}}");
    const Json::Value second = parseJson(R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {
        "e": {"ID": "E", "SignalName": "S5", "UpValue": "1", "UpReconverValue": "0", "UpAlarmLevel": "1"},
        "f": {"ID": "F", "SignalName": "S6", "UpValue": "1", "UpReconverValue": "0", "UpAlarmLevel": "1"}}})");
    const Json::Value signalMap = parseJson(R"({"appSetting": {"b_mode": "1"}})");
    writeFile("ini/42.ini", "[AI]\nt1 = 101001001,T1\nt2 = 101001002,T2\n[ALARM]\nt1 = 9\n");

    for (const char* key : {"S1", "S2", "S3", "S4", "S5", "S6"}) device->setValue(key, 20.0);
    for (const char* key : {"t1", "t2"}) device->setValue(key, 1.5);

    std::set<std::string> firstIds, secondIds{"E001", "F001"};
    for (const char* id : {"A", "B", "C", "D"}) {
        for (const char* suffix : {"001", "002", "003", "004"}) firstIds.insert(std::string(id) + suffix);
    }

    // The rounds go on until the loads are done, and each load waits for a
    // round more, so the two overlap all along. Both loops are bounded.
    constexpr int kLoads = 150;
    constexpr int kMaxRounds = 20000;
    CapturedStdout out;
    std::atomic<int> roundsDone{0};
    std::atomic<bool> loadsDone{false};
    std::thread rounds([&] {
        while (!loadsDone.load() && roundsDone.load() < kMaxRounds) {
            device->RoundDone();
            ++roundsDone;
        }
    });
    for (int i = 0; i < kLoads; ++i) {
        while (roundsDone.load() <= i && roundsDone.load() < kMaxRounds) std::this_thread::yield();
        const Json::Value& settings = i % 3 == 0 ? first : i % 3 == 1 ? second : signalMap;
        EXPECT_TRUE(device->InitSetting(settings));
    }
    loadsDone.store(true);
    rounds.join();
    out.lines();

    const devhost::HostLog log = devhost::stateOf(*device).snapshot();
    ASSERT_EQ(log.batches.size(), static_cast<std::size_t>(roundsDone.load()));
    ASSERT_GT(log.batches.size(), static_cast<std::size_t>(kLoads));
    for (std::size_t i = 0; i < log.batches.size(); ++i) {
        std::set<std::string> ids;
        for (const rule_value& rule : log.batches[i].rules) ids.insert(rule.alarmId);
        // No rules: a mode-1 round, or one before the first mode-5 load.
        if (ids.empty()) continue;
        EXPECT_TRUE(ids == firstIds || ids == secondIds) << "round " << i;
        EXPECT_TRUE(log.batches[i].rules.size() == 16u || log.batches[i].rules.size() == 2u) << "round " << i;
    }
    EXPECT_EQ(log.settings.size(), static_cast<std::size_t>(kLoads));
    // The last load was the signal-map file; the tables of the one before stay.
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->b_mode_, 1);
        EXPECT_EQ(device->aiSignalMap_.size(), 2u);
        EXPECT_EQ(device->upThresholdMap_.size(), 2u);
    }
}

}  // namespace
