#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

constexpr int kMorvak7SampleType = 5156;

// A running sampling thread is named this prefix and its device's data id;
// it drops the name when its last pass is over.
constexpr const char* kSamplingThreadNamePrefix = "mk7:";
constexpr const char* kFinishedThreadName = "mk7-finished";

// The sampling thread's stack reserve. The process default (often 8 MiB)
// would let a few hundred devices use up the address space of the 32-bit
// unit. Measured on a painted stack (tests/poll/stack_use_test.cpp), the
// deepest pass, a round of a thousand signals and the stand-in host's BACnet
// client included, uses 7.7 KiB on 32-bit ARM, 12.7 KiB on x86-64 and 15 KiB
// with AddressSanitizer; the reserve is over four times the largest of these,
// and that test fails once a pass uses more than half of it.
constexpr std::size_t kSamplingThreadStack = 64 * 1024;

// The driver: polls four binary inputs and three analog inputs of one field
// device on its own sampling thread and completes a round after every full pass.
class morvak7 : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
public:
    morvak7();
    ~morvak7() override;

    bool InitSetting(const Json::Value& settings) override;
    int process_data(int socket, unsigned char* data, int length) override;
    int RefreshStatus() override;
    void RunCheckThreshold() override;

    void sample_data(void* arg);
    void do_sample();

protected:
    // Stops and joins the sampling thread. A class derived from this one calls
    // it first in its own destructor, before its part of the object is gone.
    void stopSamplingThread();

private:
    void startSamplingThreadOnce();
    // Waits out the pause between passes; false once a stop was asked for.
    bool pauseBetweenPasses();

    static void* runSamplingThread(void* device);

    // One sampling thread per device, joined by the destructor.
    pthread_t samplingThread_{};
    bool samplingThreadStarted_ = false;
    std::mutex threadMutex_;
    std::condition_variable stopSignal_;
    // Set under threadMutex_, so the pause cannot miss it; read without it
    // between the exchanges of a pass.
    std::atomic<bool> stopping_{false};
};
