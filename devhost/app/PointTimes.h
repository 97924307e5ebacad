#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "devhost/BacnetExchange.h"
#include "devhost/app/PassTimes.h"

namespace devhost {

// Each point's response times and how often it answered, for the summary:
// from a request that went out to its answer, or to the failure that ended
// the wait for it.
class PointTimes {
public:
    using Clock = std::chrono::steady_clock;

    void sent(const BacnetRequest& request, Clock::time_point when);
    void answered(Clock::time_point when);
    void unanswered();

    // "points of data id 7: 21 of 21 requests answered (100.0 %)", then per point in the order first
    // asked: "point binary-input 10143 of data id 7: 3 of 3 answered, response time median 0.210 ms, max
    // 0.350 ms" (the median "about" once it is an estimate).
    std::vector<std::string> summary(std::uint32_t dataId) const;
    // The same for --summary-json: per point in the order first asked, its
    // object, requests asked and answered, and the response time's median
    // and maximum (null before the first answer).
    Json::Value json() const;

private:
    struct Point {
        unsigned long asked = 0;
        PassTimes milliseconds;  // bounded, however long the run
    };

    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order_;  // object type, instance; first asked first
    std::map<std::pair<std::uint32_t, std::uint32_t>, Point> points_;
    std::pair<std::uint32_t, std::uint32_t> outstanding_{};
    Clock::time_point sentAt_{};
    bool waiting_ = false;
};

}  // namespace devhost
