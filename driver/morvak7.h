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
    // Safe from any thread at any point. From inside one of the device's own
    // rounds or passes (a host call that drops the last owner) it logs one
    // line, and that round or pass ends at the host call's return without
    // touching the device again; from elsewhere it stops and joins the
    // sampling thread.
    ~morvak7() override;

    bool InitSetting(const Json::Value& settings) override;
    int process_data(int socket, unsigned char* data, int length) override;
    int RefreshStatus() override;

    // One poll pass, and its round when it is complete. Public so that a
    // pass can be run without the thread (tests, benchmarks).
    void do_sample() MK7_EXCLUDES(mutex_, roundMutex_);

private:
    // Tests read and set the device's state through it (testing/).
    friend struct Morvak7Probe;

    // The sampling thread's body: a pass, then the pause, until the device
    // is destroyed. Lets nothing out but a cancelled thread's unwinding.
    void sample_data();

    // One sampling thread per device: the first InitSetting starts it.
    SamplingThread sampler_;
};
