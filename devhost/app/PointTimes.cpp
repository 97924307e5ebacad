/*
 * Matches requests with the answer or failure that ends them and books the time to the point that
 * was asked. There is one outstanding request at a time: sent() notes its point and moment,
 * answered() adds the interval to that point, and unanswered() drops the wait. summary() and
 * json() report the same figures in the order of first asking, and the shared mutex lets them run
 * beside the other three.
 */
#include "devhost/app/PointTimes.h"

#include <cstdio>

#include "bacnet/BacnetNames.h"

namespace devhost {

void PointTimes::sent(const BacnetRequest& request, Clock::time_point when) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The key is object type and instance alone, so requests that differ in anything else count
    // towards the same point.
    const std::pair<std::uint32_t, std::uint32_t> key{request.objectType, request.instance};
    auto found = points_.find(key);
    // A key enters order_ and points_ together and once, which is why the reports can use at() on
    // it.
    if (found == points_.end()) {
        found = points_.emplace(key, Point{}).first;
        order_.push_back(key);
    }
    ++found->second.asked;
    // A second request before an answer takes over the wait; the first stays counted as asked and
    // not as answered.
    outstanding_ = key;
    sentAt_ = when;
    waiting_ = true;
}

void PointTimes::answered(Clock::time_point when) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A second answer to the same request, or one after unanswered(), must not add another time.
    if (!waiting_) return;
    waiting_ = false;
    points_[outstanding_].milliseconds.add(std::chrono::duration<double, std::milli>(when - sentAt_).count());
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
        answered += entry.second.milliseconds.count();
    }
    // Nothing asked gives no lines, and keeps the percentage below from dividing by zero.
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
                           ": " + std::to_string(point.milliseconds.count()) + " of " +
                           std::to_string(point.asked) + " answered";
        // median() and max() are 0 without values, which would read as a real time.
        if (point.milliseconds.count() != 0) {
            std::snprintf(text, sizeof(text), ", response time median %s%.3f ms, max %.3f ms",
                          point.milliseconds.medianExact() ? "" : "about ", point.milliseconds.median(),
                          point.milliseconds.max());
            line += text;
        }
        lines.push_back(line);
    }
    return lines;
}

Json::Value PointTimes::json() const {
    std::lock_guard<std::mutex> guard(mutex_);
    Json::Value out(Json::arrayValue);
    for (const auto& key : order_) {
        const Point& point = points_.at(key);
        BacnetRequest request;
        request.objectType = key.first;
        request.instance = key.second;
        Json::Value item(Json::objectValue);
        item["point"] = bacnet::pointName(request);
        item["asked"] = static_cast<Json::UInt64>(point.asked);
        item["answered"] = static_cast<Json::UInt64>(point.milliseconds.count());
        if (point.milliseconds.count() != 0) {
            item["responseMedianMs"] = point.milliseconds.median();
            item["responseMaxMs"] = point.milliseconds.max();
        } else {
            // Null keeps a point that has not answered apart from one that answered in no time.
            item["responseMedianMs"] = item["responseMaxMs"] = Json::Value::null;
        }
        item["medianExact"] = point.milliseconds.medianExact();
        out.append(item);
    }
    return out;
}

}  // namespace devhost
