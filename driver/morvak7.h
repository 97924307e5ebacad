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
