// How much of its stack reserve the sampling thread uses. The thread's stack
// is painted before it starts (the driver's own pthread_create is steered onto
// a painted stack of the reserve's size), the device polls a simulated field
// device over loopback through the stand-in host's BACnet client, completes a
// round, and is destroyed; the deepest overwritten byte is the use. Each case
// runs in a process of its own under ctest, so the first calls of the process
// (the time zone, the log's stream, the first socket) fall in the measurement.
// The painted stack is the size the driver asks for, so the process's static
// TLS sits at its top as on any thread's stack and counts in the use; what a
// pass may use is half of kSamplingThreadStack beyond that TLS. The same cases
// run once more in a process with a host library of 256 KiB of TLS
// (stack_use_big_tls_test).
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <json/value.h>

#include "devhost/HostAccess.h"
#include "driver/SamplingStack.h"
#include "driver/morvak7.h"
#include "poll/BigTlsHostLibrary.h"
#include "sim/SimulatedDevice.h"
#include "support/CapturedLines.h"
#include "support/PaintedStack.h"
#include "support/Sanitizers.h"
#include "support/ScriptedExchange.h"
#include "testing/Morvak7Probe.h"

namespace {

// The stack that the next sampling thread is to run on.
std::atomic<PaintedStack*> nextSamplingStack{nullptr};

}  // namespace

// Every pthread_create of the program comes here first. A thread that asks
// for the sampling thread's reserve while a painted stack waits runs on that
// stack; any other thread starts unchanged.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    std::size_t size = 0;
    if (attributes == nullptr || pthread_attr_getstacksize(attributes, &size) != 0 ||
        size != samplingThreadStackBytes())
        return next(thread, attributes, start, argument);
    PaintedStack* const painted = nextSamplingStack.exchange(nullptr);
    if (painted == nullptr) return next(thread, attributes, start, argument);
    pthread_attr_t own;
    pthread_attr_init(&own);
    pthread_attr_setstack(&own, painted->low(), painted->size());
    const int failed = next(thread, &own, start, argument);
    pthread_attr_destroy(&own);
    return failed;
}

namespace {

using namespace std::chrono_literals;

using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType>;

// Many signals: every round checks and reports each of them.
constexpr int kSignals = 1000;

std::string signalKey(int i) { return "AI" + std::to_string(i); }
std::string signalId(int i) { return "SIG" + std::to_string(100000 + i) + "X"; }  // 10 characters
std::string signalName(int i) { return "signal" + std::to_string(i); }

// Every signal has a value, as with a driver that fills the current-value
// object: the checks then do all their work, host calls included.
Json::Value everySignalsValue() {
    Json::Value values(Json::objectValue);
    for (int i = 0; i < kSignals; ++i) {
        values[signalKey(i)] = 50.0 + i;
        values[signalName(i)] = 50.0 + i;
    }
    return values;
}

// A device set up to poll `sim`, its settings loaded by the layer alone so
// that the sampling thread's first pass finds them; the driver's InitSetting
// then starts the thread and loads them once more.
std::unique_ptr<morvak7> makeDevice(const sim::SimulatedDevice& sim, unsigned int dataId,
                                    const Json::Value& settings) {
    auto device = std::make_unique<morvak7>();
    Json::Value config;
    config["address"] = sim.address();
    config["port"] = static_cast<Json::UInt>(sim.port());
    config["apduTimeoutMs"] = 2000;
    if (!device->Init(std::weak_ptr<KVXController>{}, dataId, config)) return nullptr;
    device->Layer::InitSetting(settings);
    Morvak7Probe::setCurrentValues(*device, everySignalsValue());
    return device;
}

Json::Value modeFiveSettings() {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "5";
    for (int i = 0; i < kSignals; ++i) {
        Json::Value& element = settings["thresholdSetting"][signalKey(i)];
        element["ID"] = signalId(i);
        element["SignalName"] = signalName(i);
        // The values (50 and up) raise both upper alarms and neither lower one.
        const char* const tables[][3] = {{"UpValue", "UpReconverValue", "UpAlarmLevel"},
                                         {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel"},
                                         {"LowValue", "LowReconverValue", "LowAlarmLevel"},
                                         {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel"}};
        const char* const limits[][2] = {{"10", "9"}, {"20", "19"}, {"5", "6"}, {"1", "2"}};
        for (int t = 0; t < 4; ++t) {
            element[tables[t][0]] = limits[t][0];
            element[tables[t][1]] = limits[t][1];
            element[tables[t][2]] = std::to_string(t + 1);
        }
    }
    return settings;
}

// Mode 1 reads its signal map from ./ini/ under the working directory: each
// case that needs one works in a directory of its own.
class WorkingDirectory {
public:
    WorkingDirectory() : previous_(std::filesystem::current_path()) {
        char pattern[] = "/tmp/morvak7-stack-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
        std::filesystem::create_directory(path_ / "ini");
        std::filesystem::current_path(path_);
    }
    ~WorkingDirectory() {
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

void writeModeOneSignalMap(unsigned int dataId) {
    std::ofstream file("ini/" + std::to_string(dataId) + ".ini");
    file << "[AI]\n";
    for (int i = 0; i < kSignals; ++i)
        file << signalKey(i) << "=" << signalId(i) << "," << signalName(i) << "\n";
    file << "[ALARM]\n";
    for (int i = 0; i < kSignals; ++i) file << "A" << i << "=" << signalId(i) << ",alarm\n";
}

// Every signal's change report is due on every round.
void makeEveryReportDue(morvak7& device) {
    for (int i = 0; i < kSignals; ++i) {
        KVXVDevice::BAOSetting& setting = Morvak7Probe::aoReportSettings(device)[signalId(i)];
        setting.absoluteEnabled = true;
        setting.absoluteDelta = 0.0f;
        setting.lastReportValue = -1.0f;
        setting.lastReportTime = 0;
    }
}

bool waitForRound(morvak7& device) {
    return devhost::stateOf(device).waitFor([](const devhost::HostLog& log) { return !log.history.empty(); },
                                            60s);
}

// A pass may use at most half of the reserve beside the static TLS: the rest
// is the margin for a host whose operations go deeper than the stand-in's.
void expectWithinHalfTheReserve(const char* what, std::size_t used) {
    const std::size_t tls = processStaticTlsBytes();
    const std::size_t pass = used > tls ? used - tls : 0;
    std::fprintf(
        stderr,
        "stack: %s: %zu bytes of a %zu-byte stack, %zu beside %zu bytes of static TLS (%.1f%% of %zu)\n",
        what, used, samplingThreadStackBytes(), pass, tls,
        100.0 * static_cast<double>(pass) / kSamplingThreadStack, kSamplingThreadStack);
    testing::Test::RecordProperty("stack_bytes_used", static_cast<int>(used));
    EXPECT_LE(used, tls + kSamplingThreadStack / 2) << what;
}

class SamplingThreadStack : public testing::Test {
protected:
    SamplingThreadStack() : stack(samplingThreadStackBytes()) {}

    void SetUp() override {
        // The other builds measure.
        if (kThreadSanitizer) GTEST_SKIP() << "no painted stacks under ThreadSanitizer";
    }

    // The next sampling thread runs on `stack`.
    void paintNextSamplingThread() { nextSamplingStack.store(&stack); }
    // Must be called once the device is gone and its thread joined.
    std::size_t used() {
        EXPECT_EQ(nextSamplingStack.load(), nullptr) << "the sampling thread never started";
        return stack.used();
    }

    CapturedStdout quiet;  // a thousand signals make long logs
    PaintedStack stack;
};

TEST_F(SamplingThreadStack, APassWithAModeOneRoundOfManySignalsUsesAtMostHalfTheReserve) {
    WorkingDirectory directory;
    sim::SimulatedDevice sim;
    constexpr unsigned int kDataId = 4101;
    writeModeOneSignalMap(kDataId);
    Json::Value settings;
    settings["appSetting"]["b_mode"] = "1";
    {
        auto device = makeDevice(sim, kDataId, settings);
        ASSERT_NE(device, nullptr);
        makeEveryReportDue(*device);
        paintNextSamplingThread();
        device->InitSetting(settings);
        ASSERT_TRUE(waitForRound(*device));
        const devhost::HostLog log = devhost::stateOf(*device).snapshot();
        ASSERT_GE(log.thresholdChecks.size(), static_cast<std::size_t>(kSignals));
        ASSERT_GE(log.aoReports.size(), static_cast<std::size_t>(kSignals)) << "every report was due";
    }
    expectWithinHalfTheReserve("a pass with a mode-1 round", used());
}

TEST_F(SamplingThreadStack, APassWithAModeFiveRoundOfManySignalsUsesAtMostHalfTheReserve) {
    sim::SimulatedDevice sim;
    const Json::Value settings = modeFiveSettings();
    {
        auto device = makeDevice(sim, 4102, settings);
        ASSERT_NE(device, nullptr);
        paintNextSamplingThread();
        device->InitSetting(settings);
        ASSERT_TRUE(waitForRound(*device));
        const devhost::HostLog log = devhost::stateOf(*device).snapshot();
        ASSERT_FALSE(log.batches.empty());
        ASSERT_EQ(log.batches.front().rules.size(), 4u * kSignals) << "one rule per signal and table";
        ASSERT_EQ(log.batches.front().raised.size(), 2u * kSignals) << "both upper alarms raised";
    }
    expectWithinHalfTheReserve("a pass with a mode-5 round", used());
}

// A host operation that throws ends the pass; the thread catches and logs it.
TEST_F(SamplingThreadStack, APassEndedByAHostExceptionUsesAtMostHalfTheReserve) {
    auto script = std::make_shared<ScriptedExchange>();
    std::atomic<bool> thrown{false};
    ScriptedExchange::Step step;
    step.throwOnSend = true;
    step.onSend = [&thrown] { thrown.store(true); };
    script->add(step);
    {
        auto device = std::make_unique<morvak7>();
        Json::Value config;
        config["address"] = "127.0.0.1";
        ASSERT_TRUE(device->Init(std::weak_ptr<KVXController>{}, 4103, config));
        devhost::HostAccess::installExchange(*device, std::make_unique<SharedExchange>(script));
        paintNextSamplingThread();
        device->InitSetting(modeFiveSettings());
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!thrown.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(thrown.load());
    }  // the destructor joins the thread once its pass, and the catch, are over
    expectWithinHalfTheReserve("a pass ended by an exception", used());
}

// The round on its own, as a cache restore runs it on a host thread.
TEST_F(SamplingThreadStack, AModeFiveRoundOfManySignalsOnItsOwnUsesAtMostHalfTheReserve) {
    auto device = std::make_unique<morvak7>();
    device->Layer::InitSetting(modeFiveSettings());
    Morvak7Probe::setCurrentValues(*device, everySignalsValue());
    const std::string record(sizeof(morvak7_Data_t), '\0');
    bool restored = false;
    stack.run([&] { restored = device->LoadFromCache(record); });
    ASSERT_TRUE(restored);
    ASSERT_EQ(devhost::stateOf(*device).snapshot().history.size(), 1u);
    expectWithinHalfTheReserve("a mode-5 round restored from the cache", stack.used());
}

// The measure itself: a thread that writes a known depth is measured at that
// depth, beyond what a thread that does nothing uses.
__attribute__((noinline)) void writeDeep(std::size_t bytes) {
    volatile unsigned char buffer[32 * 1024];
    for (std::size_t i = 0; i < bytes && i < sizeof(buffer); ++i) buffer[i] = 1;
}

TEST(PaintedStack, MeasuresTheDepthAThreadWrote) {
    if (kThreadSanitizer) GTEST_SKIP() << "no painted stacks under ThreadSanitizer";
    // The process's static TLS comes out of these stacks too.
    const std::size_t size = 256 * 1024 + processStaticTlsBytes();
    PaintedStack idle(size);
    idle.run([] {});
    PaintedStack deep(size);
    deep.run([] { writeDeep(32 * 1024); });
    EXPECT_GT(idle.used(), 0u) << "the thread's own descriptor sits at the top";
    EXPECT_GE(deep.used(), 32 * 1024u);
    EXPECT_GT(deep.used(), idle.used());
    EXPECT_LE(deep.used(), idle.used() + 32 * 1024 + 4096) << "no more than the buffer and a frame";
    PaintedStack untouched(64 * 1024);
    EXPECT_EQ(untouched.used(), 0u);
}

// The room below the calling function's frame on the calling thread's stack.
std::size_t stackRoomBelowHere() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return static_cast<std::size_t>(static_cast<unsigned char*>(__builtin_frame_address(0)) -
                                    static_cast<unsigned char*>(low));
}

// The room below the first frame of a thread that asks for `stackBytes` of
// stack; 0 when no such thread can start.
std::size_t roomOfAThreadAsking(std::size_t stackBytes) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    std::size_t room = 0;
    pthread_t thread;
    int failed = pthread_attr_setstacksize(&attributes, stackBytes);
    if (failed == 0) {
        failed = pthread_create(
            &thread, &attributes,
            [](void* out) -> void* {
                *static_cast<std::size_t*>(out) = stackRoomBelowHere();
                return nullptr;
            },
            &room);
    }
    pthread_attr_destroy(&attributes);
    if (failed != 0) return 0;
    pthread_join(thread, nullptr);
    return room;
}

// Whatever the process carries, a thread that asks for the driver's figure
// starts with the pass's reserve below its first frame.
TEST(SamplingStackReserve, IsLeftToTheThreadBesideTheProcesssStaticTls) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sizes thread stacks itself";
    EXPECT_GE(samplingThreadStackBytes(), kSamplingThreadStack + processStaticTlsBytes());
    EXPECT_LT(samplingThreadStackBytes(), kSamplingThreadStack + processStaticTlsBytes() + 64 * 1024)
        << "the TLS and page rounding, not a guess";
    const std::size_t room = roomOfAThreadAsking(samplingThreadStackBytes());
    std::fprintf(stderr, "stack: %zu bytes below a new thread's first frame, of %zu asked for\n", room,
                 samplingThreadStackBytes());
    EXPECT_GE(room, kSamplingThreadStack - 4096);
}

#if defined(MORVAK7_BIG_TLS_HOST)
// The host library's block is in the figure, and without it the thread would
// not have its reserve: it would not even start.
TEST(SamplingStackReserve, IncludesTheTlsBlockOfAHostLibrary) {
    ASSERT_NE(bigTlsBlockOfThisThread(), nullptr);
    EXPECT_GE(processStaticTlsBytes(), kBigTlsBytes);
    EXPECT_GE(samplingThreadStackBytes(), kSamplingThreadStack + kBigTlsBytes);
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sizes thread stacks itself";
    EXPECT_LT(roomOfAThreadAsking(kSamplingThreadStack), kSamplingThreadStack / 2)
        << "the pass's reserve alone, with the library's TLS taken out of it";
}

// The device's own sampling thread starts in this host, and at its first
// exchange more than half of the reserve is still below it.
TEST(SamplingStackReserve, TheDevicesThreadHasItsReserveInAHostWithALargeTls) {
    if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer sizes thread stacks itself";
    auto script = std::make_shared<ScriptedExchange>();
    std::atomic<std::size_t> room{0};
    ScriptedExchange::Step step = ScriptedExchange::unanswered();
    step.onSend = [&room] { room.store(stackRoomBelowHere()); };
    script->add(step);
    CapturedStdout quiet;
    {
        auto device = std::make_unique<morvak7>();
        Json::Value config;
        config["address"] = "127.0.0.1";
        ASSERT_TRUE(device->Init(std::weak_ptr<KVXController>{}, 4104, config));
        devhost::HostAccess::installExchange(*device, std::make_unique<SharedExchange>(script));
        Json::Value settings;
        settings["appSetting"]["b_mode"] = "0";
        ASSERT_NO_THROW(device->InitSetting(settings));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (room.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    std::fprintf(stderr, "stack: %zu bytes below the sampling thread's first exchange\n", room.load());
    EXPECT_GE(room.load(), kSamplingThreadStack / 2);
}
#endif

}  // namespace
