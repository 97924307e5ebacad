#pragma once
// The host members that the layer and the driver read or write, by the role
// each plays, and nothing else.
//
// The host's own headers name these members and fix their types; the unit's
// SDK may spell, place or order them differently from the in-tree host/
// headers. Building against such headers is a change to this file alone, and
// within it to the role lines below ("Where each role lives"): point each role
// at the member that plays it. The accessors reach members only through the
// roles, and nothing else in unidata/, driver/ or plugin/ names a host data
// member, a field of a host struct included. unidata/HostMembersCheck.h then
// checks at compile time that the roles are distinct members of the types the
// plug-in relies on; tests/spine/host_members_test.cpp that they do not
// overlap and lie inside their classes.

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
    // One signal's change-report setting.
    typedef KVXVDevice::BAOSetting AOReportSetting;

    // Where each role lives in the host's classes: the one place that names a
    // host data member.
    template <typename Class, typename T>
    using Member = T Class::*;
    static constexpr Member<VDeviceInterface, unsigned int> dataIdMember() { return &HostMembers::m_dataId; }
    static constexpr Member<VDeviceInterface, std::string> modelStringMember() {
        return &HostMembers::m_deviceType;
    }
    static constexpr Member<KVXVDevice, std::uint16_t> roundStatusMember() {
        return &HostMembers::m_roundStatus;
    }
    static constexpr Member<KVXVDevice, boost::posix_time::ptime> roundTimeMember() {
        return &HostMembers::m_roundTime;
    }
    static constexpr Member<KVXVDevice, bool> hasDataMember() { return &HostMembers::m_hasData; }
    static constexpr Member<KVXVDevice, RuleBatch> ruleBatchMember() { return &HostMembers::m_ruleBatch; }
    static constexpr Member<KVXVDevice, bool> thresholdResultMember() {
        return &HostMembers::m_thresholdResult;
    }
    static constexpr Member<KVXVDevice, AOReportSettings> aoReportSettingsMember() {
        return &HostMembers::m_aoReportSettings;
    }
    static constexpr Member<KVXVDevice, std::map<std::string, int>> levelTableMember() {
        return &HostMembers::m_levelTable;
    }
    static constexpr Member<KVXVDevice, std::map<std::string, float>> valueTableMember() {
        return &HostMembers::m_valueTable;
    }
    static constexpr Member<KVXSocketDevice, std::string> addressTextMember() { return &HostMembers::m_ip; }
    static constexpr Member<KVXSocketDevice, bool> socketDeviceFlagMember() {
        return &HostMembers::m_isSocketDevice;
    }
    static constexpr Member<KVXBacNetDevice, boost::mutex> requestLockMember() {
        return &HostMembers::m_requestLock;
    }
    // Bytes, a word or a union: four bytes, read with memcpy.
    static constexpr Member<KVXBacNetDevice, std::uint8_t[4]> receivedValueMember() {
        return &HostMembers::m_receivedValue;
    }
    // The fields of a change-report setting.
    static constexpr Member<AOReportSetting, bool> aoAbsoluteEnabledField() {
        return &AOReportSetting::absoluteEnabled;
    }
    static constexpr Member<AOReportSetting, float> aoAbsoluteDeltaField() {
        return &AOReportSetting::absoluteDelta;
    }
    static constexpr Member<AOReportSetting, bool> aoPercentEnabledField() {
        return &AOReportSetting::percentEnabled;
    }
    static constexpr Member<AOReportSetting, float> aoPercentDeltaField() {
        return &AOReportSetting::percentDelta;
    }
    static constexpr Member<AOReportSetting, bool> aoPeriodEnabledField() {
        return &AOReportSetting::periodEnabled;
    }
    static constexpr Member<AOReportSetting, float> aoPeriodMinutesField() {
        return &AOReportSetting::periodMinutes;
    }
    static constexpr Member<AOReportSetting, std::uint32_t> aoLastReportTimeField() {
        return &AOReportSetting::lastReportTime;
    }
    static constexpr Member<AOReportSetting, float> aoLastReportValueField() {
        return &AOReportSetting::lastReportValue;
    }
    // End of the roles.

    static unsigned int dataId(const VDeviceInterface& device) { return device.*dataIdMember(); }
    static const std::string& modelString(const VDeviceInterface& device) {
        return device.*modelStringMember();
    }
    static void setModelString(VDeviceInterface& device, const std::string& model) {
        device.*modelStringMember() = model;
    }

    static void setRoundStatus(KVXVDevice& device, std::uint16_t status) {
        device.*roundStatusMember() = status;
    }
    static boost::posix_time::ptime roundTime(const KVXVDevice& device) { return device.*roundTimeMember(); }
    static void setRoundTime(KVXVDevice& device, const boost::posix_time::ptime& time) {
        device.*roundTimeMember() = time;
    }
    static void setHasData(KVXVDevice& device, bool hasData) { device.*hasDataMember() = hasData; }
    static RuleBatch& ruleBatch(KVXVDevice& device) { return device.*ruleBatchMember(); }
    static bool thresholdResult(const KVXVDevice& device) { return device.*thresholdResultMember(); }
    static void setThresholdResult(KVXVDevice& device, bool result) {
        device.*thresholdResultMember() = result;
    }
    static AOReportSettings& aoReportSettings(KVXVDevice& device) { return device.*aoReportSettingsMember(); }
    // The level and value tables, looked up as the host's subscript does: a
    // missing key gains an entry 0.
    static int levelEntry(KVXVDevice& device, const std::string& key) {
        return (device.*levelTableMember())[key];
    }
    static float valueEntry(KVXVDevice& device, const std::string& key) {
        return (device.*valueTableMember())[key];
    }

    static const std::string& addressText(const KVXSocketDevice& device) {
        return device.*addressTextMember();
    }
    static void setSocketDevice(KVXSocketDevice& device, bool isSocketDevice) {
        device.*socketDeviceFlagMember() = isSocketDevice;
    }

    static boost::mutex& requestLock(KVXBacNetDevice& device) { return device.*requestLockMember(); }
    // The received-value slot's four bytes, as the answer's type reads them,
    // whether the slot is declared as bytes, a word or a union.
    static std::int32_t receivedInteger(const KVXBacNetDevice& device) {
        std::int32_t value;
        std::memcpy(&value, &(device.*receivedValueMember()), sizeof(value));
        return value;
    }
    static float receivedFloat(const KVXBacNetDevice& device) {
        float value;
        std::memcpy(&value, &(device.*receivedValueMember()), sizeof(value));
        return value;
    }

    // A change-report setting's fields, as the check reads and updates them.
    static bool aoAbsoluteEnabled(const AOReportSetting& setting) {
        return setting.*aoAbsoluteEnabledField();
    }
    static float aoAbsoluteDelta(const AOReportSetting& setting) { return setting.*aoAbsoluteDeltaField(); }
    static bool aoPercentEnabled(const AOReportSetting& setting) { return setting.*aoPercentEnabledField(); }
    static float aoPercentDelta(const AOReportSetting& setting) { return setting.*aoPercentDeltaField(); }
    static bool aoPeriodEnabled(const AOReportSetting& setting) { return setting.*aoPeriodEnabledField(); }
    static float aoPeriodMinutes(const AOReportSetting& setting) { return setting.*aoPeriodMinutesField(); }
    static std::uint32_t aoLastReportTime(const AOReportSetting& setting) {
        return setting.*aoLastReportTimeField();
    }
    static float aoLastReportValue(const AOReportSetting& setting) {
        return setting.*aoLastReportValueField();
    }
    static void setAOLastReport(AOReportSetting& setting, float value, std::uint32_t time) {
        setting.*aoLastReportValueField() = value;
        setting.*aoLastReportTimeField() = time;
    }

private:
    HostMembers();
};

}  // namespace unidata

#include "unidata/HostMembersCheck.h"
