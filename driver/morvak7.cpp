#include "driver/morvak7.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <boost/thread/locks.hpp>

#include "driver/morvak7Points.h"
#include "unidata/HostMembers.h"
#include "unidata/Log.h"

namespace {
constexpr std::chrono::seconds kPauseBetweenPasses{5};
typedef unidata::HostMembers Host;
}  // namespace

morvak7::morvak7() {
    Host::setModelString(*this, "morvak7");
    Host::setSocketDevice(*this, true);
}

morvak7::~morvak7() { stopSamplingThread(); }

bool morvak7::InitSetting(const Json::Value& settings) {
    updateRecord([this](morvak7_Data_t& record) { record.data_id = Host::dataId(*this); });
    startSamplingThreadOnce();
    return UniDataDevice::InitSetting(settings);
}

int morvak7::process_data(int, unsigned char*, int) { return 0; }

int morvak7::RefreshStatus() { return 0; }

void morvak7::RunCheckThreshold() {}

void morvak7::sample_data(void*) {
    do {
        // An exception escaping this thread would end the host process.
        try {
            do_sample();
        } catch (const std::exception& error) {
            unidata::logLine("morvak7::sample_data exception: ", error.what());
        } catch (...) {
            unidata::logLine("morvak7::sample_data exception: unknown");
        }
    } while (pauseBetweenPasses());
}

void morvak7::do_sample() {
    unidata::logLine("morvak7::RefreshStatus");
    const std::string& address = Host::addressText(*this);
    if (address.empty()) return;

    for (const morvak7Point& point : kMorvak7Points) {
        if (stopping_.load()) return;  // the device is being destroyed: no more exchanges
        boost::unique_lock<boost::mutex> exchange(Host::requestLock(*this));
        if (Send_Read_Property_Request_Address(point.objectType,
                                               static_cast<unsigned int>(point.instance),
                                               PROP_PRESENT_VALUE, BACNET_ARRAY_ALL) == 0) {
            unidata::logLine("send failed");
            return;
        }
        if (Receive() == 0) {
            unidata::logLine("receive failed");
            return;
        }
        if (point.objectType == OBJECT_BINARY_INPUT) {
            const std::int32_t raw = Host::receivedInteger(*this);
            const auto state = static_cast<std::uint8_t>(static_cast<std::uint32_t>(raw) & 0xFFu);
            updateRecord([&](morvak7_Data_t& record) { record.bi_state[point.element] = state; });
            unidata::logLine(address, " get 3 ", point.instance, " value:",
                             static_cast<unsigned int>(state));
        } else {
            const float value = Host::receivedFloat(*this);
            updateRecord([&](morvak7_Data_t& record) { record.ai_value[point.element] = value; });
            unidata::logLine(address, " get 0 ", point.instance, " value:", value);
        }
    }
    RoundDone();
}

namespace {
// What `top -H` and `ps -L` show: the poller and its device's data id. The
// kernel keeps 15 bytes of a thread's name, enough for any 32-bit id.
void nameSamplingThread(pthread_t thread, unsigned int dataId) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%u", kSamplingThreadNamePrefix, dataId);
    pthread_setname_np(thread, name);  // cosmetic: a failure leaves the thread unnamed
}
}  // namespace

void* morvak7::runSamplingThread(void* device) {
    static_cast<morvak7*>(device)->sample_data(nullptr);
    // Only a running poller carries the poller's name, so that anyone who
    // counts them by name (an operator, the tests) sees this one gone as soon
    // as it can be joined, even while the kernel still lists the task.
    pthread_setname_np(pthread_self(), kFinishedThreadName);
    return nullptr;
}

void morvak7::startSamplingThreadOnce() {
    std::lock_guard<std::mutex> guard(threadMutex_);
    // A later InitSetting reloads the settings; the running poller stays.
    if (samplingThreadStarted_) return;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        throw std::runtime_error("morvak7: cannot start the sampling thread");
    pthread_attr_setstacksize(&attributes, kSamplingThreadStack);
    const int failed =
        pthread_create(&samplingThread_, &attributes, &morvak7::runSamplingThread, this);
    pthread_attr_destroy(&attributes);
    // As std::thread would: the host learns of it, and the device stays usable.
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(),
                                "morvak7: cannot start the sampling thread");
    // Named while threadMutex_ is held: the stop, and with it the thread's
    // last act of dropping the name, cannot come before this.
    nameSamplingThread(samplingThread_, Host::dataId(*this));
    samplingThreadStarted_ = true;
}

void morvak7::stopSamplingThread() {
    {
        std::lock_guard<std::mutex> guard(threadMutex_);
        stopping_.store(true);
    }
    stopSignal_.notify_all();
    if (!samplingThreadStarted_) return;
    samplingThreadStarted_ = false;
    if (pthread_equal(samplingThread_, pthread_self())) {
        pthread_detach(samplingThread_);  // destroyed from its own round: cannot join itself
        return;
    }
    pthread_join(samplingThread_, nullptr);
}

bool morvak7::pauseBetweenPasses() {
    std::unique_lock<std::mutex> lock(threadMutex_);
    return !stopSignal_.wait_for(lock, kPauseBetweenPasses, [this] { return stopping_.load(); });
}
