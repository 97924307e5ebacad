/*
 * Registers each device in the host-side table and answers the host operations called on it. Data
 * handed over is copied into a record and appended to the device's log; published data, history,
 * AO reports and batches then go to the observer too. Rule batches are also compared with the
 * stored alarm states to find which alarms changed. Device reads and controls return zero.
 */
#include "host/KVXVDevice.h"

#include "devhost/DeviceState.h"
#include "devhost/HostSide.h"

namespace {
devhost::DeviceState& stateOf(const KVXVDevice& device) { return devhost::hostside::of(device).state; }
}  // namespace

KVXVDevice::KVXVDevice() { devhost::hostside::add(*this); }

KVXVDevice::~KVXVDevice() { devhost::hostside::remove(*this); }

int KVXVDevice::DeviceIoControl(int, const void*, int, void*, int, int& returned) {
    returned = 0;
    return 0;
}

void KVXVDevice::Reset() {
    stateOf(*this).record([](devhost::HostLog& log) { ++log.resets; });
}

bool KVXVDevice::InitV(KVXVDevice*, unsigned int dataId, const Json::Value&) {
    m_dataId = dataId;
    return true;
}

bool KVXVDevice::Init(std::weak_ptr<KVXController>, unsigned int dataId, const Json::Value&) {
    m_dataId = dataId;
    return true;
}

bool KVXVDevice::InitSetting(const Json::Value& settings) {
    stateOf(*this).record([&](devhost::HostLog& log) { log.settings.push_back(settings); });
    return true;
}

// An exact, case-sensitive comparison with the device's own type.
bool KVXVDevice::IsSupportDevice(const std::string& model) const { return model == m_deviceType; }

int KVXVDevice::SendSP(int sampleType, const unsigned char* data, unsigned int length, bool flag) {
    devhost::PublishedRecord published;
    published.sampleType = sampleType;
    published.bytes.assign(data, data + length);
    published.flag = flag;
    devhost::DeviceState& state = stateOf(*this);
    state.record([&](devhost::HostLog& log) { log.published.push_back(published); });
    // The observer is called after record has released the lock, so it may read the state itself.
    // It is told even when the log is switched off.
    if (auto observer = state.observer()) observer->onPublished(published);
    return static_cast<int>(length);
}

int KVXVDevice::SendDelayData(int) { return 0; }

int KVXVDevice::SendDoData(int, char) { return 0; }

int KVXVDevice::ReadDi(int) { return 0; }

float KVXVDevice::ReadAi(int) { return 0.0f; }

double KVXVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0.0; }

int KVXVDevice::CheckThreshold(const std::string& signalId, const std::string& signalName, const float& value,
                               int kind) {
    stateOf(*this).record([&](devhost::HostLog& log) {
        log.thresholdChecks.push_back({signalId, signalName, value, kind});
    });
    return 0;
}

int KVXVDevice::CheckAOReport(const std::string& signalId, float value) {
    const devhost::AOReportCall report{signalId, value};
    devhost::DeviceState& state = stateOf(*this);
    state.record([&](devhost::HostLog& log) { log.aoReports.push_back(report); });
    if (auto observer = state.observer()) observer->onAOReport(report);
    return 1;
}

int KVXVDevice::CheckThresholdBool(int level, const std::string& signalName, const std::string& alarmId,
                                   const std::string& valueText, const std::string& message, bool active,
                                   unsigned short kind) {
    rule_value rule;
    rule.level = level;
    rule.signalName = signalName;
    rule.alarmId = alarmId;
    rule.valueText = valueText;
    rule.message = message;
    rule.active = active;
    rule.kind = kind;
    stateOf(*this).record([&](devhost::HostLog& log) { log.thresholdBoolChecks.push_back(rule); });
    // Moved only after record has copied the rule into the log; the other order would log an
    // emptied one.
    m_ruleBatch.push_back(std::move(rule));
    return 0;
}

bool KVXVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& batch) {
    devhost::DeviceState& state = stateOf(*this);
    devhost::BatchEvaluation evaluation;
    evaluation.rules = batch;
    // If A was active and B was not, a batch with A inactive and B active clears A, raises B and
    // returns true.
    for (const rule_value& rule : batch) {
        // The result tells whether a rule is active now, not whether it changed: an alarm that
        // stays active gives true with nothing raised.
        if (rule.active) evaluation.result = true;
        // The new state is stored at once, so an id that occurs twice in a batch is compared the
        // second time with its first entry.
        const bool wasActive = state.exchangeAlarmState(rule.alarmId, rule.active);
        if (rule.active && !wasActive) evaluation.raised.push_back(rule.alarmId);
        if (!rule.active && wasActive) evaluation.cleared.push_back(rule.alarmId);
    }
    state.record([&](devhost::HostLog& log) { log.batches.push_back(evaluation); });
    if (auto observer = state.observer()) observer->onBatch(evaluation);
    return evaluation.result;
}

int KVXVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    std::vector<std::uint8_t> entry(data, data + length);
    devhost::DeviceState& state = stateOf(*this);
    state.record([&](devhost::HostLog& log) { log.history.push_back(entry); });
    if (auto observer = state.observer()) observer->onHistory(entry);
    return 1;
}
