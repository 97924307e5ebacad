#include "devhost/app/PointTimes.h"

#include <algorithm>
#include <cstdio>

#include "bacnet/BacnetNames.h"

namespace devhost {

void PointTimes::sent(const BacnetRequest& request, Clock::time_point when) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::pair<std::uint32_t, std::uint32_t> key{request.objectType, request.instance};
    auto found = points_.find(key);
    if (found == points_.end()) {
        found = points_.emplace(key, Point{}).first;
        order_.push_back(key);
    }
    ++found->second.asked;
    outstanding_ = key;
    sentAt_ = when;
    waiting_ = true;
}

void PointTimes::answered(Clock::time_point when) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!waiting_) return;
    waiting_ = false;
    points_[outstanding_].milliseconds.push_back(
        std::chrono::duration<double, std::milli>(when - sentAt_).count());
}

void PointTimes::unanswered() {
    std::lock_guard<std::mutex> guard(mutex_);
    waiting_ = false;
}

std::vector<std::string> PointTimes::summary(std::uint32_t dataId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> lines;
    unsigned long asked = 0, answered = 0;
    for (const auto& entry : points_) {
        asked += entry.second.asked;
        answered += entry.second.milliseconds.size();
    }
    if (asked == 0) return lines;
    char text[256];
    std::snprintf(text, sizeof(text), "points of data id %u: %lu of %lu requests answered (%.1f %%)", dataId,
                  answered, asked, 100.0 * static_cast<double>(answered) / static_cast<double>(asked));
    lines.push_back(text);
    for (const auto& key : order_) {
        const Point& point = points_.at(key);
        BacnetRequest request;
        request.objectType = key.first;
        request.instance = key.second;
        std::string line = "point " + bacnet::pointName(request) + " of data id " + std::to_string(dataId) +
                           ": " + std::to_string(point.milliseconds.size()) + " of " +
                           std::to_string(point.asked) + " answered";
        if (!point.milliseconds.empty()) {
            std::vector<double> sorted = point.milliseconds;
            std::sort(sorted.begin(), sorted.end());
            const std::size_t n = sorted.size();
            const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
            std::snprintf(text, sizeof(text), ", response time median %.3f ms, max %.3f ms", median,
                          sorted.back());
            line += text;
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace devhost
