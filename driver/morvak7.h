#pragma once

#include <cstddef>

#include "driver/SamplingStack.h"
#include "driver/SamplingThread.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

constexpr int kMorvak7SampleType = 5156;

// The driver: polls four binary inputs and three analog inputs of one field
// device on its own sampling thread and completes a round after every full pass.
class morvak7 final : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
public:
    morvak7();
    ~morvak7() override;

    bool InitSetting(const Json::Value& settings) override;
    int process_data(int socket, unsigned char* data, int length) override;
    int RefreshStatus() override;
    void RunCheckThreshold() override;

    void sample_data(void* arg);
    void do_sample();

private:
    // Tests read and set the device's state through it (testing/).
    friend struct Morvak7Probe;

    // Stops and joins the sampling thread, before any part of the device goes.
    void stopSamplingThread();

    // One sampling thread per device: the first InitSetting starts it.
    SamplingThread sampler_;
};
