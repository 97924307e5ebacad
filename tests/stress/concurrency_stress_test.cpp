// Everything that may reach one device at once, for a bounded time: settings
// reloads in every mode on one host thread, cache restores on two more, the
// device's sampling thread polling its simulated device, and other devices
// created and destroyed while they poll. Built with ThreadSanitizer this is
// the race check of the whole chain; in every build it checks that each
// published record is whole.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WireDevice.h"
#include "support/CapturedLines.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned int kDataId = 501;
constexpr auto kRunFor = 3s;           // the time every actor keeps going
constexpr auto kHardStop = 20s;        // no actor goes on past this, slow builds included
constexpr int kMinimumRounds = 25;     // each actor does at least this much work
constexpr int kMaximumRounds = 20000;  // and at most this much: the host log keeps every round

// The two records the restoring threads put back: no field equals the
// simulated device's value for it.
const wire::Values kCached[2] = {{{2, 2, 2, 2}, {1000.5f, 1001.5f, 1002.5f}},
                                 {{3, 3, 3, 3}, {-2000.25f, -2001.25f, -2002.25f}}};

// Checks every record as the host receives it: 27 bytes, the device's data id,
// every field one that some writer wrote whole, and the history entry of a
// round equal to the record that round published.
class RecordChecker : public devhost::HostObserver {
public:
    void onPublished(const devhost::PublishedRecord& published) override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++published_;
        if (published.sampleType != kMorvak7SampleType) fail("a record under another sample type");
        pending_[std::this_thread::get_id()] = published.bytes;
        check(published.bytes);
    }
    void onHistory(const std::vector<std::uint8_t>& bytes) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto round = pending_.find(std::this_thread::get_id());
        if (round == pending_.end()) return fail("history written without a published record");
        if (round->second != bytes) fail("the history entry differs from the record the round published");
        pending_.erase(round);
    }

    std::vector<std::string> failures() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return failures_;
    }
    int published() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return published_;
    }

private:
    void check(const std::vector<std::uint8_t>& bytes) {
        if (bytes.size() != sizeof(morvak7_Data_t))
            return fail("a record of " + std::to_string(bytes.size()) + " bytes");
        const wire::Record record = wire::decode(bytes);
        if (record.dataId != kDataId) fail("data id " + std::to_string(record.dataId));
        const wire::Values polled = wire::simDefaults();
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t v = record.values.binary[i];
            if (v != polled.binary[i] && v != kCached[0].binary[i] && v != kCached[1].binary[i])
                fail("binary field " + std::to_string(i) + " holds " + std::to_string(v));
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const float v = record.values.analog[i];
            if (!wire::sameBits(v, polled.analog[i]) && !wire::sameBits(v, kCached[0].analog[i]) &&
                !wire::sameBits(v, kCached[1].analog[i]))
                fail("analog field " + std::to_string(i) + " holds " + std::to_string(v));
        }
        if (record.time[0] == 0 && record.time[1] == 0) fail("a record without its time stamp");
    }
    void fail(const std::string& what) {
        if (failures_.size() < 20) failures_.push_back(what);
    }

    mutable std::mutex mutex_;
    std::map<std::thread::id, std::vector<std::uint8_t>> pending_;
    std::vector<std::string> failures_;
    int published_ = 0;
};

// A working directory with the device's signal-map file and one for the model,
// for the churned devices; left again when the test ends.
class SignalMapDirectory {
public:
    SignalMapDirectory() {
        char pattern[] = "/tmp/morvak7-stress-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
        if (getcwd(previous_, sizeof previous_) == nullptr || chdir(path_.c_str()) != 0) std::abort();
        std::system("mkdir -p ini");
        write("ini/" + std::to_string(kDataId) + ".ini",
              "[AI]\ntemp = 101001001,Temperature\nhum = 101002001,Humidity\nshort = 12,Short\n"
              "[ALARM]\ntemp = 901001001\n");
        write("ini/morvak7.ini", "[AI]\nx = 201001001,Other\n[ALARM]\nx = 902001001\n");
    }
    ~SignalMapDirectory() {
        if (chdir(previous_) != 0) std::abort();
        std::system(("rm -rf " + path_).c_str());
    }

private:
    static void write(const std::string& name, const std::string& text) { std::ofstream(name) << text; }
    std::string path_;
    char previous_[4096] = {};
};

Json::Value settingsOfMode(int which) {
    Json::Value settings;
    switch (which % 3) {
        case 0:
            settings["appSetting"]["b_mode"] = "1";
            break;
        case 1: {
            settings["appSetting"]["b_mode"] = "3";
            Json::Value& signal = settings["thresholdSetting"]["temp"];
            signal["SignalName"] = "Temperature";
            signal["NMAlarmID"] = "N1";
            signal["ID"] = std::to_string(which);
            signal["SignalNumber"] = "1";
            break;
        }
        default: {
            settings["appSetting"]["b_mode"] = 5;
            for (int s = 0; s < 4; ++s) {
                Json::Value& signal = settings["thresholdSetting"]["s" + std::to_string(s)];
                signal["ID"] = "A" + std::to_string(s);
                signal["SignalName"] = "S" + std::to_string(s);
                signal["UpValue"] = std::to_string(30 + which % 7);
                signal["UpReconverValue"] = "28";
                signal["UpAlarmLevel"] = "2";
                signal["LowValue"] = "5";
                signal["LowReconverValue"] = "7";
                signal["LowAlarmLevel"] = "1";
            }
        }
    }
    return settings;
}

TEST(ConcurrencyStress, ReloadsRestoresPollingAndDeviceChurnTogetherKeepEveryRecordWhole) {
    SignalMapDirectory directory;
    sim::SimulatedDevice deviceSim;  // the one device that is reloaded and restored
    sim::SimulatedDevice churnSim;   // the devices created and destroyed
    // Slow answers stretch a churned device's pass, so it is destroyed mid-exchange.
    churnSim.setFault(sim::Fault{sim::FaultKind::Delay, 15ms, -1});
    CapturedStdout quiet;  // thousands of log lines: kept out of the test output

    auto device = wire::makeDevice(deviceSim, kDataId, 500ms);
    ASSERT_NE(device, nullptr);
    auto checker = std::make_shared<RecordChecker>();
    devhost::stateOf(*device).setObserver(checker);

    const auto start = std::chrono::steady_clock::now();
    auto keepGoing = [start](int done) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return done < kMaximumRounds && elapsed < kHardStop && (elapsed < kRunFor || done < kMinimumRounds);
    };

    std::atomic<int> reloads{0}, restores{0}, churned{0}, refused{0};
    std::vector<std::thread> actors;
    actors.emplace_back([&] {  // settings reloads in every mode; the first starts polling
        for (int i = 0; keepGoing(i); ++i) {
            device->InitSetting(settingsOfMode(i));
            ++reloads;
        }
    });
    for (int t = 0; t < 2; ++t) {
        actors.emplace_back([&, t] {  // cache restores
            const std::vector<std::uint8_t> record = wire::encode(kDataId, kCached[t]);
            for (int i = 0; keepGoing(i); ++i) {
                if (device->LoadFromCache(record.data(), static_cast<int>(record.size())))
                    ++restores;
                else
                    ++refused;
            }
        });
    }
    actors.emplace_back([&] {  // devices created, set going and destroyed mid-pass
        std::mt19937 random(7);
        for (int i = 0; keepGoing(i * 5); ++i) {
            auto other = wire::makeDevice(churnSim, 600 + static_cast<unsigned>(i), 500ms);
            if (!other) continue;
            other->InitSetting(settingsOfMode(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
            other.reset();
            ++churned;
        }
    });
    for (std::thread& actor : actors) actor.join();

    // The polled rounds: the first pass started with the first reload.
    const int restored = restores.load();
    EXPECT_TRUE(devhost::stateOf(*device).waitFor(
        [restored](const devhost::HostLog& log) { return static_cast<int>(log.published.size()) > restored; },
        10s))
        << "no poll pass of the device completed";
    device.reset();

    std::fprintf(stderr,
                 "stress: %d reloads, %d restores, %d devices churned, %d records published, "
                 "%zu + %zu requests answered\n",
                 reloads.load(), restored, churned.load(), checker->published(), deviceSim.requestsReceived(),
                 churnSim.requestsReceived());
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GE(reloads.load(), kMinimumRounds);
    EXPECT_GE(restores.load(), 2 * kMinimumRounds);
    EXPECT_GE(churned.load(), kMinimumRounds / 5);
    EXPECT_GT(checker->published(), restored);
    EXPECT_GE(deviceSim.requestsReceived(), wire::kPoints.size());
    EXPECT_GT(churnSim.requestsReceived(), 0u) << "the churned devices never polled";
    for (const std::string& failure : checker->failures()) ADD_FAILURE() << failure;
}

}  // namespace
