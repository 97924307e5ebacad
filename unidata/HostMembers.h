#pragma once
// The host members that the layer and the driver read or write, by the role
// each plays, and nothing else.
//
// The host's own headers name these members and fix their types; the unit's
// SDK may spell either differently from the in-tree host/ headers. Building
// against such headers is a change to this file alone: point each accessor at
// the member that plays its role and convert to the type given here. Nothing
// else in unidata/, driver/ or plugin/ names a host data member.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/mutex.hpp>

#include "host/KVXBacNetDevice.h"
#include "host/KVXVDevice.h"
#include "host/rule_value.h"

namespace unidata {

// The members are protected. A class derived from the host classes may name
// them, and a pointer to member formed here reaches them in any device; the
// class itself is abstract and never made.
struct HostMembers : KVXBacNetDevice {
    // Change-report settings, by signal id.
    typedef std::map<std::string, KVXVDevice::BAOSetting> AOReportSettings;
    // The rule batch, in the form DoBatchCheckThreshold takes it.
    typedef std::vector<rule_value> RuleBatch;

    static unsigned int dataId(const VDeviceInterface& device) { return device.*(&HostMembers::m_dataId); }
    static const std::string& modelString(const VDeviceInterface& device) {
        return device.*(&HostMembers::m_deviceType);
    }
    static void setModelString(VDeviceInterface& device, const std::string& model) {
        device.*(&HostMembers::m_deviceType) = model;
    }

    static void setRoundStatus(KVXVDevice& device, std::uint16_t status) {
        device.*(&HostMembers::m_roundStatus) = status;
    }
    static boost::posix_time::ptime roundTime(const KVXVDevice& device) {
        return device.*(&HostMembers::m_roundTime);
    }
    static void setRoundTime(KVXVDevice& device, const boost::posix_time::ptime& time) {
        device.*(&HostMembers::m_roundTime) = time;
    }
    static void setHasData(KVXVDevice& device, bool hasData) { device.*(&HostMembers::m_hasData) = hasData; }
    static RuleBatch& ruleBatch(KVXVDevice& device) { return device.*(&HostMembers::m_ruleBatch); }
    static bool thresholdResult(const KVXVDevice& device) {
        return device.*(&HostMembers::m_thresholdResult);
    }
    static void setThresholdResult(KVXVDevice& device, bool result) {
        device.*(&HostMembers::m_thresholdResult) = result;
    }
    static AOReportSettings& aoReportSettings(KVXVDevice& device) {
        return device.*(&HostMembers::m_aoReportSettings);
    }
    // The level and value tables, looked up as the host's subscript does: a
    // missing key gains an entry 0.
    static int levelEntry(KVXVDevice& device, const std::string& key) {
        return (device.*(&HostMembers::m_levelTable))[key];
    }
    static float valueEntry(KVXVDevice& device, const std::string& key) {
        return (device.*(&HostMembers::m_valueTable))[key];
    }

    static const std::string& addressText(const KVXSocketDevice& device) {
        return device.*(&HostMembers::m_ip);
    }
    static void setSocketDevice(KVXSocketDevice& device, bool isSocketDevice) {
        device.*(&HostMembers::m_isSocketDevice) = isSocketDevice;
    }

    static boost::mutex& requestLock(KVXBacNetDevice& device) {
        return device.*(&HostMembers::m_requestLock);
    }
    // The received-value slot's four bytes, as the answer's type reads them,
    // whether the slot is declared as bytes, a word or a union.
    static std::int32_t receivedInteger(const KVXBacNetDevice& device) {
        std::int32_t value;
        std::memcpy(&value, &(device.*(&HostMembers::m_receivedValue)), sizeof(value));
        return value;
    }
    static float receivedFloat(const KVXBacNetDevice& device) {
        float value;
        std::memcpy(&value, &(device.*(&HostMembers::m_receivedValue)), sizeof(value));
        return value;
    }

private:
    static_assert(sizeof(HostMembers::m_receivedValue) == 4, "the received-value slot is 4 bytes");
    HostMembers();
};

}  // namespace unidata
