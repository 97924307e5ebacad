#include "driver/morvak7.h"

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "driver/morvak7Points.h"
#include "unidata/HostMembers.h"
#include "unidata/Lifeline.h"
#include "unidata/Log.h"
#include "unidata/ScopeExit.h"

namespace {
// MORVAK7_PAUSE_MS: a benchmark build's shorter pause (a month of rounds in
// minutes); a shipped build waits 5 s.
#ifndef MORVAK7_PAUSE_MS
#define MORVAK7_PAUSE_MS 5000
#endif
constexpr std::chrono::milliseconds kPauseBetweenPasses{MORVAK7_PAUSE_MS};
typedef unidata::HostMembers Host;
typedef unidata::OwnLockHold<unidata::RequestLock, &unidata::Lifeline::heldRequestLock> ExchangeHold;

// The line of a pass that ended by an exception. Should the line itself fail
// (memory ran out, say), a fixed one goes out by write(2), which needs none.
void logPassException(const char* what) {
    try {
        unidata::logLine("morvak7::sample_data exception: ", what);
    } catch (...) {
        static const char kLine[] = "morvak7::sample_data exception: unknown\n";
        const ssize_t written = ::write(1, kLine, sizeof kLine - 1);
        static_cast<void>(written);
    }
}
}  // namespace

morvak7::morvak7() {
    Host::setModelString(*this, "morvak7");
    Host::setSocketDevice(*this, true);
}

morvak7::~morvak7() {
    unidata::Lifeline& life = *life_;
    const bool inside = life.insideOnThisThread();
    sampler_.control()->requestStop();
    // A poller waiting for the round lock gives up, whoever holds it.
    roundMutex_.interrupt();
    // A round in progress on another thread, whose host dropped its own
    // owner inside it while this thread held the last one, ends first: it
    // still calls through this object's virtual table.
    if (!roundMutex_.heldByThisThread()) {
        const unidata::RoundHold waitForIt(roundMutex_);
    }
    sampler_.stop();
    if (!inside) return;
    unidata::logLine("morvak7 ", Host::dataId(*this),
                     " destroyed inside its own round: the rest of it is dropped");
    life.markGone();
}

bool morvak7::InitSetting(const Json::Value& settings) {
    // Before the thread exists, so its first round carries the data id.
    recordDataId();
    // A later InitSetting reloads the settings; the running poller stays.
    // What `top -H` and `ps -L` show: the poller and its device's data id.
    sampler_.start([this] { sample_data(); }, samplingThreadStackBytes(),
                   kSamplingThreadNamePrefix + std::to_string(Host::dataId(*this)));
    return loadSettings(settings);
}

int morvak7::process_data(int, unsigned char*, int) { return 0; }

int morvak7::RefreshStatus() { return 0; }

void morvak7::sample_data() {
    // The thread's own hold: the device may be gone when a pass returns.
    const std::shared_ptr<SamplingThread::Control> control = sampler_.control();
    do {
        // An exception escaping this thread would end the host process.
        try {
            do_sample();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const std::exception& error) {
            logPassException(error.what());
        } catch (...) {
            logPassException("unknown");
        }
    } while (control->pause(kPauseBetweenPasses));
}

void morvak7::do_sample() {
    unidata::logLine("morvak7::RefreshStatus");
    // Held to the end of the pass: a device destroyed inside one of the pass's
    // host calls takes neither with it.
    const std::shared_ptr<unidata::Lifeline> life = life_;
    const std::shared_ptr<SamplingThread::Control> control = sampler_.control();
    life->enterPass();
    const auto leave = unidata::makeScopeExit([&life] { life->leavePass(); });

    // A copy, taken between rounds: the host may set the address meanwhile.
    std::string address;
    {
        unidata::RoundHoldUnlessStopped round(roundMutex_, control->stopWord());
        if (!round.held()) return;
        address = Host::addressText(*this);
    }
    if (address.empty()) return;

    // The pass's values, written into the record whole with its round: a
    // restore meanwhile is never mixed into it, and a failed pass writes none.
    std::uint8_t states[4] = {0, 0, 0, 0};
    float values[3] = {0, 0, 0};
    for (const morvak7Point& point : kMorvak7Points) {
        if (control->stopping()) return;  // the device is being destroyed
        int sent;
        int received = 0;
        std::int32_t integer = 0;
        float real = 0;
        {
            ExchangeHold exchange(requestLock_, *life);
            sent = Send_Read_Property_Request_Address(point.objectType,
                                                      static_cast<unsigned int>(point.instance),
                                                      PROP_PRESENT_VALUE, BACNET_ARRAY_ALL);
            if (life->gone()) return;
            if (sent != 0) {
                received = Receive();
                if (life->gone()) return;
                if (received != 0) {
                    integer = Host::receivedInteger(*this);
                    real = Host::receivedFloat(*this);
                }
            }
        }
        if (sent == 0) {
            unidata::logLine("send failed");
            return;
        }
        if (received == 0) {
            unidata::logLine("receive failed");
            return;
        }
        if (point.objectType == OBJECT_BINARY_INPUT) {
            const auto state = static_cast<std::uint8_t>(static_cast<std::uint32_t>(integer) & 0xFFu);
            states[point.element] = state;
            unidata::logLine(address, " get 3 ", point.instance, " value:", static_cast<unsigned int>(state));
        } else {
            values[point.element] = real;
            unidata::logLine(address, " get 0 ", point.instance, " value:", real);
        }
    }

    unidata::RoundHoldUnlessStopped round(roundMutex_, control->stopWord());
    if (!round.held()) return;
    for (std::size_t i = 0; i < 4; ++i) data_.bi_state[i] = states[i];
    for (std::size_t i = 0; i < 3; ++i) data_.ai_value[i] = values[i];
    RoundDone();
}
