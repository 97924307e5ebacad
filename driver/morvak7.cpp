#include "driver/morvak7.h"

morvak7::morvak7() {
    m_deviceType = "morvak7";
    m_isSocketDevice = true;
}

morvak7::~morvak7() { stopSamplingThread(); }

bool morvak7::InitSetting(const Json::Value& settings) {
    updateRecord([this](morvak7_Data_t& record) { record.data_id = DataId(); });
    startSamplingThreadOnce();
    return UniDataDevice::InitSetting(settings);
}

int morvak7::process_data(int, unsigned char*, int) { return 0; }

int morvak7::RefreshStatus() { return 0; }

void morvak7::RunCheckThreshold() {}

void morvak7::sample_data(void*) {}

void morvak7::do_sample() {}

void morvak7::startSamplingThreadOnce() {}

void morvak7::stopSamplingThread() {}

bool morvak7::pauseBetweenPasses() { return false; }
