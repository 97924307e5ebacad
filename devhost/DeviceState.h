#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/rule_value.h"

namespace devhost {

// What the plug-in handed to the stand-in host, call by call.
struct PublishedRecord {
    int sampleType = 0;
    std::vector<std::uint8_t> bytes;
    bool flag = false;
};

struct ThresholdCall {
    std::string signalId;
    std::string signalName;
    float value = 0;
    int kind = 0;
};

struct AOReportCall {
    std::string signalId;
    float value = 0;
};

struct BatchEvaluation {
    std::vector<rule_value> rules;
    bool result = false;
    std::vector<std::string> raised;   // alarm ids that turned active
    std::vector<std::string> cleared;  // alarm ids that turned inactive
};

struct SocketSend {
    int socket = -1;
    std::vector<std::uint8_t> bytes;
};

struct HostLog {
    std::vector<PublishedRecord> published;
    std::vector<std::vector<std::uint8_t>> history;
    std::vector<ThresholdCall> thresholdChecks;
    std::vector<AOReportCall> aoReports;
    std::vector<rule_value> thresholdBoolChecks;
    std::vector<BatchEvaluation> batches;
    std::vector<Json::Value> settings;
    std::vector<SocketSend> socketSends;
    int resets = 0;
};

// Told about each hand-over as it happens, on the thread that made it.
class HostObserver {
public:
    virtual ~HostObserver() = default;
    virtual void onPublished(const PublishedRecord&) {}
    virtual void onHistory(const std::vector<std::uint8_t>&) {}
    virtual void onBatch(const BatchEvaluation&) {}
    virtual void onAOReport(const AOReportCall&) {}
};

// The stand-in host's per-device state: the record of every hand-over and the
// alarm states of the rule batches.
class DeviceState {
public:
    // Appends to the log under its lock and wakes waiters.
    void record(const std::function<void(HostLog&)>& append);
    // A long-running host that watches through its observer keeps no log, so
    // its memory does not grow with every round.
    void setLogKept(bool kept);
    HostLog snapshot() const;
    // Waits until `done` holds for the log, or the timeout passes.
    bool waitFor(const std::function<bool(const HostLog&)>& done, std::chrono::milliseconds timeout) const;

    void setObserver(std::shared_ptr<HostObserver> observer);
    std::shared_ptr<HostObserver> observer() const;

    // The alarm id's previous state; stores the new one.
    bool exchangeAlarmState(const std::string& alarmId, bool active);

    std::chrono::milliseconds apduTimeout{3000};

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    HostLog log_;
    bool logKept_ = true;
    std::map<std::string, bool> alarmStates_;
    std::shared_ptr<HostObserver> observer_;
};

}  // namespace devhost
