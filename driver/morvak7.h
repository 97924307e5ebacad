#pragma once

#include "driver/SamplingThread.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

constexpr int kMorvak7SampleType = 5156;

// The driver: polls four binary inputs and three analog inputs of one field
// device on its own sampling thread and completes a round after every full pass.
class morvak7
    : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, kMorvak7SampleType> {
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
    // One sampling thread per device: the first InitSetting starts it.
    SamplingThread sampler_;
};
