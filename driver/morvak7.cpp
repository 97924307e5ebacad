#include "driver/morvak7.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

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
    // A later InitSetting reloads the settings; the running poller stays.
    // What `top -H` and `ps -L` show: the poller and its device's data id.
    sampler_.start([this] { sample_data(nullptr); }, samplingThreadStackBytes(),
                   kSamplingThreadNamePrefix + std::to_string(Host::dataId(*this)));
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
    } while (sampler_.pause(kPauseBetweenPasses));
}

void morvak7::do_sample() {
    unidata::logLine("morvak7::RefreshStatus");
    const std::string& address = Host::addressText(*this);
    if (address.empty()) return;

    for (const morvak7Point& point : kMorvak7Points) {
        if (sampler_.stopping()) return;  // the device is being destroyed: no more exchanges
        boost::unique_lock<boost::mutex> exchange(Host::requestLock(*this));
        if (Send_Read_Property_Request_Address(point.objectType, static_cast<unsigned int>(point.instance),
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
            unidata::logLine(address, " get 3 ", point.instance, " value:", static_cast<unsigned int>(state));
        } else {
            const float value = Host::receivedFloat(*this);
            updateRecord([&](morvak7_Data_t& record) { record.ai_value[point.element] = value; });
            unidata::logLine(address, " get 0 ", point.instance, " value:", value);
        }
    }
    RoundDone();
}

void morvak7::stopSamplingThread() { sampler_.stop(); }
