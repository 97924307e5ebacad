// A host whose operations do only what the layer relies on and record
// nothing, so the round benchmarks time the plug-in's own work. The stand-in
// host of devhost/ keeps every call in a log for the tests, a cost that the
// unit's host does not have and that grows with every round.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/KVXBacNetDevice.h"
#include "host/KVXSocketDevice.h"
#include "host/KVXVDevice.h"

#ifdef BENCH_RECORD_CALLS
#include "bench/CallRecord.h"
#define RECORD(...) bench::recordCall(__VA_ARGS__)
#else
namespace bench {
inline int recordBytes(const unsigned char*, unsigned int) { return 0; }
}  // namespace bench
template <typename... Arguments>
inline void ignoreCall(const Arguments&...) {}
#define RECORD(...) ignoreCall(__VA_ARGS__)
#endif

KVXVDevice::KVXVDevice() = default;
KVXVDevice::~KVXVDevice() = default;

int KVXVDevice::DeviceIoControl(int, const void*, int, void*, int, int& returned) {
    returned = 0;
    return 0;
}

void KVXVDevice::Reset() { RECORD("Reset"); }

bool KVXVDevice::InitV(KVXVDevice*, unsigned int dataId, const Json::Value&) {
    m_dataId = dataId;
    return true;
}

bool KVXVDevice::Init(std::weak_ptr<KVXController>, unsigned int dataId, const Json::Value&) {
    m_dataId = dataId;
    return true;
}

bool KVXVDevice::InitSetting(const Json::Value&) {
    RECORD("InitSetting");
    return true;
}
bool KVXVDevice::IsSupportDevice(const std::string& model) const { return model == m_deviceType; }
int KVXVDevice::SendSP(int type, const unsigned char* data, unsigned int length, bool flag) {
    RECORD("SendSP", type, bench::recordBytes(data, length), length, flag);
    return static_cast<int>(length);
}
int KVXVDevice::SendDelayData(int) { return 0; }
int KVXVDevice::SendDoData(int, char) { return 0; }
int KVXVDevice::ReadDi(int) { return 0; }
float KVXVDevice::ReadAi(int) { return 0.0f; }
double KVXVDevice::Get_SP_Value(unsigned int, const std::string&) { return 0.0; }

int KVXVDevice::CheckThreshold(const std::string& id, const std::string& name, const float& value, int kind) {
    RECORD("CheckThreshold", id, name, value, kind);
    return 0;
}

int KVXVDevice::CheckAOReport(const std::string& id, float value) {
    RECORD("CheckAOReport", id, value);
    return 1;
}

// The rule goes into the batch: the layer counts the batch and hands it back.
int KVXVDevice::CheckThresholdBool(int level, const std::string& signalName, const std::string& alarmId,
                                   const std::string& valueText, const std::string& message, bool active,
                                   unsigned short kind) {
    RECORD("CheckThresholdBool", level, signalName, alarmId, valueText, message, active, kind);
    rule_value rule;
    rule.level = level;
    rule.signalName = signalName;
    rule.alarmId = alarmId;
    rule.valueText = valueText;
    rule.message = message;
    rule.active = active;
    rule.kind = kind;
    m_ruleBatch.push_back(std::move(rule));
    return 0;
}

bool KVXVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& batch) {
    RECORD("DoBatchCheckThreshold", batch.size());
    for (const rule_value& rule : batch)
        if (rule.active) return true;
    return false;
}

int KVXVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
    RECORD("SaveDeviceHistory", bench::recordBytes(data, length), length);
    return static_cast<int>(length);
}

KVXSocketDevice::KVXSocketDevice() = default;
KVXSocketDevice::~KVXSocketDevice() = default;
int KVXSocketDevice::process(int socket, unsigned char* data, int length) {
    return process_data(socket, data, length);
}
int KVXSocketDevice::process_data(int, unsigned char*, int) { return 0; }
void KVXSocketDevice::OnConnected(int) {}
int KVXSocketDevice::RefreshStatus() { return 0; }
int KVXSocketDevice::StartSocket(const std::string&, unsigned short) { return -1; }
void KVXSocketDevice::CloseSocket(int) {}
int KVXSocketDevice::SendSocketData(int, const unsigned char*, unsigned int length) {
    return static_cast<int>(length);
}
int KVXSocketDevice::SendSocketData(int, const std::vector<boost::asio::const_buffer>& buffers) {
    int sent = 0;
    for (const auto& buffer : buffers) sent += static_cast<int>(buffer.size());
    return sent;
}

KVXBacNetDevice::KVXBacNetDevice() = default;
KVXBacNetDevice::~KVXBacNetDevice() = default;
// The device's address, as a host sets it up from its configuration.
bool KVXBacNetDevice::Init(std::weak_ptr<KVXController> controller, unsigned int dataId,
                           const Json::Value& config) {
    if (config.isObject() && config["address"].isString()) m_ip = config["address"].asString();
    return KVXSocketDevice::Init(std::move(controller), dataId, config);
}
// An exchange that answers at once: every request goes out, and its answer
// is the same present value, 21.5 as a REAL.
int KVXBacNetDevice::Send_Read_Property_Request_Address(BACnetObjectType type, unsigned int instance,
                                                        BACNET_PROPERTY_ID property, unsigned int index) {
    RECORD("Send_Read_Property_Request_Address", static_cast<int>(type), instance, static_cast<int>(property),
           index);
    return 1;
}
int KVXBacNetDevice::Receive() {
    RECORD("Receive");
    const float answer = 21.5f;
    std::memcpy(m_receivedValue, &answer, sizeof answer);
    return 1;
}
