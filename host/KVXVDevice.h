/*
 * Declares the base of the device classes, KVXSocketDevice among them, with do-nothing defaults
 * for child devices. The host's checks are plain member functions, so a device calls them directly
 * and cannot override them, while the virtual operations are the points where it takes part.
 * LoadFromCache for raw bytes and RoundDone stay pure here, so a concrete device must supply both.
 * Plug-ins compile against this layout, so virtual operations and data members must keep their
 * order and types.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "HostExport.h"
#include "KVXController.h"
#include "VDeviceInterface.h"
#include "rule_value.h"

// The host's virtual-device base: settings, checks, change reports, sample
// hand-over, device history and the rule batch.
class KVX_HOST_API KVXVDevice : public VDeviceInterface {
public:
    // Per-signal change-report setting. The default constructor sets only the
    // flags; a map entry created by lookup is value-initialised instead.
    struct BAOSetting {
        bool absoluteEnabled = false;
        // Has no initialiser: a plain local BAOSetting holds garbage here, while an entry made by
        // the map's operator[] starts at zero with all three flags off.
        float absoluteDelta;
        bool percentEnabled = false;
        float percentDelta;
        bool periodEnabled = false;
        float periodMinutes;
        std::uint32_t lastReportTime;
        float lastReportValue;
    };

    KVXVDevice();
    ~KVXVDevice() override;
    KVXVDevice(const KVXVDevice&) = delete;
    KVXVDevice& operator=(const KVXVDevice&) = delete;

    int DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                        int& returned) override;

    virtual void Reset();
    virtual bool InitV(KVXVDevice* parent, unsigned int dataId, const Json::Value& config);
    // The weak pointer does not keep the controller alive; a device that uses it must lock it and
    // test the result.
    virtual bool Init(std::weak_ptr<KVXController> controller, unsigned int dataId,
                      const Json::Value& config);
    virtual bool InitSetting(const Json::Value& settings);
    virtual bool IsSupportDevice(const std::string& model) const;
    // The default is an empty pointer, so callers must test the result before use.
    virtual std::shared_ptr<KVXVDevice> GetChildVDevice(unsigned int dataId) {
        (void)dataId;
        return {};
    }
    virtual std::vector<std::shared_ptr<KVXVDevice>> GetAllChildVDevices() { return {}; }
    virtual int SendSP(int sampleType, const unsigned char* data, unsigned int length, bool flag);
    virtual int SendDelayData(int delay);
    virtual int SendDoData(int channel, char value);
    virtual int ReadDi(int channel);
    virtual float ReadAi(int channel);
    virtual double Get_SP_Value(unsigned int id, const std::string& name);

    // Host checks and history, called directly by device implementations.
    int CheckThreshold(const std::string& signalId, const std::string& signalName, const float& value,
                       int kind);
    int CheckAOReport(const std::string& signalId, float value);
    int CheckThresholdBool(int level, const std::string& signalName, const std::string& alarmId,
                           const std::string& valueText, const std::string& message, bool active,
                           unsigned short kind);
    bool DoBatchCheckThreshold(const std::vector<rule_value>& batch);
    int SaveDeviceHistory(const unsigned char* data, unsigned int length);

protected:
    std::map<std::string, BAOSetting> m_aoReportSettings;
    std::uint16_t m_roundStatus = 0;
    // Starts as not_a_date_time, not as an epoch, until a time is assigned.
    boost::posix_time::ptime m_roundTime;
    bool m_hasData = false;
    // Holds rule_value entries, the same type that DoBatchCheckThreshold takes.
    std::vector<rule_value> m_ruleBatch;
    bool m_thresholdResult = false;
    std::map<std::string, int> m_levelTable;
    std::map<std::string, float> m_valueTable;
};
