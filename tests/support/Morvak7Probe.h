#pragma once

#include <utility>

#include "driver/morvak7.h"

// A morvak7 whose protected state tests can read and set.
class Morvak7Probe : public morvak7 {
public:
    // The poller must not run a round on a half-destroyed object.
    ~Morvak7Probe() override { stopSamplingThread(); }

    using morvak7::aiSignalMap_;
    using morvak7::alarmSignalIdMap_;
    using morvak7::b_mode_;
    using morvak7::data_;
    using morvak7::jsonData_;
    using morvak7::low2ThresholdMap_;
    using morvak7::lowThresholdMap_;
    using morvak7::m_aoReportSettings;
    using morvak7::m_hasData;
    using morvak7::m_ip;
    using morvak7::m_isSocketDevice;
    using morvak7::m_levelTable;
    using morvak7::m_port;
    using morvak7::m_roundStatus;
    using morvak7::m_roundTime;
    using morvak7::m_ruleBatch;
    using morvak7::m_socket;
    using morvak7::m_thresholdResult;
    using morvak7::m_valueTable;
    using morvak7::signalIdMap_;
    using morvak7::signalNameMap_;
    using morvak7::up2ThresholdMap_;
    using morvak7::upThresholdMap_;

    template <typename Write>
    void updateRecordForTest(Write&& write) {
        updateRecord(std::forward<Write>(write));
    }
};
