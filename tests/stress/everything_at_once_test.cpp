// A host that does everything at once: several host threads drive a few
// devices with random, legal sequences of every host operation (settings of
// each mode, restores of good and bad lengths, the threshold hook, destroy and
// re-create), while the host's side of a round drops devices from inside
// SendSP, the batch, the history write and the BACnet client's receive, on
// whichever thread that is: a device's sampling thread, or a host thread in a
// restore that holds the last owner. No sanitizer report, no deadlock (a
// watchdog ends the program, naming the seed), and every device that survives
// still completes rounds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devhost/HostAccess.h"
#include "devhost/HostSide.h"
#include "driver/morvak7.h"
#include "support/CapturedLines.h"
#include "support/ThreadCount.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kSeeds[] = {1, 20261221, 977};
constexpr int kSlots = 4;
constexpr int kHostThreads = 3;
constexpr auto kRunFor = 800ms;  // per seed
constexpr auto kWatchdog = 60s;  // for the whole test, sanitizer builds included

std::atomic<unsigned> currentSeed{0};
std::atomic<bool> dropsAllowed{true};

// Where a drop released the last owner, so the run shows it did what it claims.
std::atomic<int> lastDropsInRound{0}, lastDropsInReceive{0}, lastDropsInRestore{0};

// Releases `dropped`, counting it when it was the last owner: no copy can be
// taken of a pointer that has left its slot.
void release(std::shared_ptr<morvak7>& dropped, std::atomic<int>& counter) {
    if (dropped && dropped.use_count() == 1) ++counter;
    dropped.reset();
}

// One random source per thread, from the seed and the thread's own number.
std::minstd_rand& rng() {
    static std::atomic<unsigned> threads{0};
    thread_local std::minstd_rand generator(currentSeed.load() * 7919u + threads++);
    return generator;
}
bool oneIn(unsigned n) { return std::uniform_int_distribution<unsigned>(1, n)(rng()) == 1; }

// The owner that a host thread's exclusive call holds, if any: a drop inside
// that call releases it, and with it the last owner, on this thread.
thread_local std::shared_ptr<morvak7>* exclusiveOwner = nullptr;

struct Slot;

// The host's side of one device's rounds: counts them, and now and then
// drops the device from inside the call.
class Dropper : public devhost::HostObserver {
public:
    explicit Dropper(Slot& slot) : slot_(slot) {}
    void onPublished(const devhost::PublishedRecord&) override {
        ++rounds;
        maybeDrop();
    }
    void onBatch(const devhost::BatchEvaluation&) override { maybeDrop(); }
    void onHistory(const std::vector<std::uint8_t>&) override { maybeDrop(); }
    void maybeDrop();

    std::atomic<int> rounds{0};
    // The device whose calls this is told about. A drop takes only it: a
    // host that dropped another device from here, while that one's own call
    // dropped this one, would have two destructors wait for each other.
    std::atomic<morvak7*> self{nullptr};

private:
    Slot& slot_;
};

// A slot of the host's device table. The slot's pointer and the copies that
// host threads take for a call are the only owners.
struct Slot {
    std::mutex mutex;
    std::shared_ptr<morvak7> device;
    std::shared_ptr<Dropper> dropper;
    unsigned int nextDataId = 0;

    std::shared_ptr<morvak7> take() {
        std::lock_guard<std::mutex> guard(mutex);
        return std::move(device);
    }
    std::shared_ptr<morvak7> takeIf(const morvak7* which) {
        std::lock_guard<std::mutex> guard(mutex);
        if (device.get() != which) return nullptr;
        return std::move(device);
    }
    std::shared_ptr<morvak7> copy() {
        std::lock_guard<std::mutex> guard(mutex);
        return device;
    }
};

void Dropper::maybeDrop() {
    if (!dropsAllowed.load() || !oneIn(6)) return;
    if (exclusiveOwner != nullptr && exclusiveOwner->get() == self.load()) {
        // The last owner, inside the restore on this thread.
        release(*exclusiveOwner, lastDropsInRestore);
        return;
    }
    // Released outside the table's lock: a destroyer that joins a poller
    // must not hold what the poller's host calls may take.
    std::shared_ptr<morvak7> dropped = slot_.takeIf(self.load());
    release(dropped, lastDropsInRound);
}

// The device's BACnet client: answers every request, and now and then drops
// the device from inside the receive (and answers nothing then).
class DroppingExchange : public devhost::BacnetExchange {
public:
    DroppingExchange(Slot& slot, std::shared_ptr<Dropper> dropper)
        : slot_(slot), dropper_(std::move(dropper)) {}
    int send(const std::string&, unsigned short, const devhost::BacnetRequest& request) override {
        analog_ = request.objectType == OBJECT_ANALOG_INPUT;
        return 1;
    }
    int receive(std::uint8_t (&slot)[4]) override {
        if (dropsAllowed.load() && oneIn(40)) {
            std::shared_ptr<morvak7> dropped = slot_.takeIf(dropper_->self.load());
            release(dropped, lastDropsInReceive);
            return 0;  // nothing of the device is touched after the drop
        }
        if (analog_) {
            const float value = 2.5f;
            std::memcpy(slot, &value, sizeof value);
        } else {
            const std::int32_t value = 1;
            std::memcpy(slot, &value, sizeof value);
        }
        return 1;
    }

private:
    Slot& slot_;
    std::shared_ptr<Dropper> dropper_;
    bool analog_ = false;
};

Json::Value settingsOfMode(int mode) {
    Json::Value settings;
    settings["appSetting"]["b_mode"] = std::to_string(mode);
    Json::Value& element = settings["thresholdSetting"]["t1"];
    element["ID"] = "T1";
    element["SignalName"] = "temp";
    element["NMAlarmID"] = "N1";
    element["SignalNumber"] = "1";
    element["UpValue"] = "30";
    element["UpReconverValue"] = "25";
    element["UpAlarmLevel"] = "1";
    return settings;
}

// A new device in an empty slot, polling.
void create(Slot& slot, int index) {
    std::shared_ptr<morvak7> device = std::make_shared<morvak7>();
    auto dropper = std::make_shared<Dropper>(slot);
    dropper->self = device.get();
    unsigned int dataId;
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (slot.device) return;
        dataId = static_cast<unsigned int>(1000 * (index + 1)) + slot.nextDataId++ % 1000;
    }
    Json::Value config;
    config["address"] = "127.0.0.1";
    device->Init(std::weak_ptr<KVXController>{}, dataId, config);
    devhost::HostAccess::installExchange(
        *device, std::unique_ptr<devhost::BacnetExchange>(new DroppingExchange(slot, dropper)));
    devhost::stateOf(*device).setLogKept(false);
    devhost::stateOf(*device).setObserver(dropper);
    device->InitSetting(settingsOfMode(0));
    std::lock_guard<std::mutex> guard(slot.mutex);
    if (slot.device) return;  // another thread filled it meanwhile: this one goes
    slot.device = std::move(device);
    slot.dropper = std::move(dropper);
}

void hostOperation(std::vector<Slot>& slots) {
    const int index = std::uniform_int_distribution<int>(0, kSlots - 1)(rng());
    Slot& slot = slots[static_cast<std::size_t>(index)];
    const int operation = std::uniform_int_distribution<int>(0, 9)(rng());
    if (operation == 0) return create(slot, index);
    if (operation == 1) {
        std::shared_ptr<morvak7> dropped = slot.take();
        return;  // destroyed here, on a host thread, unless a call elsewhere still holds it
    }
    if (operation == 2) {
        // A restore that holds the only owner: a drop inside it destroys the
        // device inside its own round, on this thread.
        std::shared_ptr<morvak7> owned = slot.take();
        if (!owned) return;
        const std::vector<unsigned char> record(27, 3);
        exclusiveOwner = &owned;
        owned->LoadFromCache(record.data(), 27);
        exclusiveOwner = nullptr;
        if (!owned) return;
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (!slot.device) slot.device = std::move(owned);
        return;
    }
    std::shared_ptr<morvak7> device = slot.copy();
    if (!device) return;
    switch (operation) {
        case 3:
        case 4: {
            static const int kModes[] = {0, 1, 3, 5, 2};
            device->InitSetting(settingsOfMode(kModes[std::uniform_int_distribution<int>(0, 4)(rng())]));
            break;
        }
        case 5:
        case 6: {
            static const int kLengths[] = {27, 26, 28, 0, 27};
            const int length = kLengths[std::uniform_int_distribution<int>(0, 4)(rng())];
            const std::string bytes(static_cast<std::size_t>(length), '\x05');
            device->LoadFromCache(bytes);
            break;
        }
        case 7:
            device->LoadFromCache(nullptr, 27);
            break;
        default:
            device->RunCheckThreshold();
            break;
    }
}

TEST(EverythingAtOnce, NoReportNoDeadlockAndTheSurvivorsKeepCompletingRounds) {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto deadline = Clock::now() + kWatchdog;
        while (!finished.load()) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "EverythingAtOnce: no end within %lld s, seed %u\n",
                             static_cast<long long>(kWatchdog.count()), currentSeed.load());
                std::_Exit(1);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const std::size_t devicesBefore = devhost::hostside::count();
    CapturedStdout out;
    for (const unsigned seed : kSeeds) {
        currentSeed = seed;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<Slot> slots(kSlots);
        for (int i = 0; i < kSlots; ++i) create(slots[static_cast<std::size_t>(i)], i);

        std::vector<std::thread> hosts;
        const auto until = Clock::now() + kRunFor;
        for (int t = 0; t < kHostThreads; ++t) {
            hosts.emplace_back([&] {
                while (Clock::now() < until) hostOperation(slots);
            });
        }
        for (std::thread& host : hosts) host.join();
        dropsAllowed = false;

        // The survivors, with no more drops: each still completes rounds, by
        // restore and by its poller's first pass.
        for (int i = 0; i < kSlots; ++i) create(slots[static_cast<std::size_t>(i)], i);
        for (Slot& slot : slots) {
            std::shared_ptr<morvak7> device = slot.copy();
            if (!device) {
                ADD_FAILURE() << "a slot stayed empty";
                continue;
            }
            const int before = slot.dropper->rounds.load();
            const std::vector<unsigned char> record(27, 9);
            EXPECT_TRUE(device->LoadFromCache(record.data(), 27));
            EXPECT_GT(slot.dropper->rounds.load(), before) << "data id " << device->DataId();
            EXPECT_TRUE(hasSamplingThreadFor(device->DataId())) << "its poller runs";
        }
        for (Slot& slot : slots) slot.take().reset();
        EXPECT_EQ(samplingThreadCount(), 0) << "every poller was joined or ended";
        EXPECT_EQ(devhost::hostside::count(), devicesBefore) << "every device went";
        dropsAllowed = true;
    }
    // Detached pollers of devices destroyed on their own thread end by themselves.
    const auto deadline = Clock::now() + 10s;
    while (samplingThreadCount() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(samplingThreadCount(), 0);
    EXPECT_GT(lastDropsInRound.load(), 0) << "no device was dropped inside a round of its own";
    EXPECT_GT(lastDropsInReceive.load(), 0) << "no device was dropped inside its exchange's receive";
    EXPECT_GT(lastDropsInRestore.load(), 0) << "no device was dropped inside a restore on a host thread";
    std::fprintf(stderr, "last owners released: %d in a round, %d in a receive, %d in a restore\n",
                 lastDropsInRound.load(), lastDropsInReceive.load(), lastDropsInRestore.load());
    finished = true;
    watchdog.join();
}

}  // namespace
