#pragma once
// What the plug-in relies on in the roles of unidata/HostMembers.h, checked
// wherever that header is compiled: each role has the type the plug-in's code
// reads and writes, and roles of one type name distinct members. A role
// pointed at the wrong member of its type (the address text at the model
// string, the has-data flag at the threshold-result flag) fails the build.
// Whether members of different types overlap or lie outside their class needs
// their offsets, which no constant expression yields: the spine test
// host_members_test checks those.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/mutex.hpp>

#include "unidata/HostMembers.h"

namespace unidata {
namespace host_members_check {

// The class and the type of a pointer to data member.
template <typename M>
struct MemberTraits;
template <typename C, typename T>
struct MemberTraits<T C::*> {
    typedef C Class;
    typedef T Type;
};
template <typename M>
using TypeOf = typename MemberTraits<M>::Type;

typedef HostMembers H;

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "float is a 32-bit IEEE float");

// Device members.
static_assert(std::is_same<TypeOf<decltype(H::dataIdMember())>, unsigned int>::value,
              "the data id is an unsigned int");
static_assert(std::is_same<TypeOf<decltype(H::modelStringMember())>, std::string>::value,
              "the model string is a std::string");
static_assert(std::is_integral<TypeOf<decltype(H::roundStatusMember())>>::value &&
                  sizeof(TypeOf<decltype(H::roundStatusMember())>) == 2,
              "the round-status word is a 16-bit integer");
static_assert(std::is_same<TypeOf<decltype(H::roundTimeMember())>, boost::posix_time::ptime>::value,
              "the round time is a boost::posix_time::ptime");
static_assert(std::is_same<TypeOf<decltype(H::hasDataMember())>, bool>::value, "the has-data flag is a bool");
static_assert(std::is_same<TypeOf<decltype(H::ruleBatchMember())>, std::vector<rule_value>>::value,
              "the rule batch is a std::vector<rule_value>");
static_assert(std::is_same<TypeOf<decltype(H::thresholdResultMember())>, bool>::value,
              "the threshold-result flag is a bool");
static_assert(std::is_same<TypeOf<decltype(H::aoReportSettingsMember())>,
                           std::map<std::string, KVXVDevice::BAOSetting>>::value,
              "the change-report settings table is a std::map<std::string, KVXVDevice::BAOSetting>");
static_assert(std::is_same<TypeOf<decltype(H::levelTableMember())>, std::map<std::string, int>>::value,
              "the host level table is a std::map<std::string, int>");
static_assert(std::is_same<TypeOf<decltype(H::valueTableMember())>, std::map<std::string, float>>::value,
              "the host value table is a std::map<std::string, float>");
static_assert(std::is_same<TypeOf<decltype(H::addressTextMember())>, std::string>::value,
              "the address text is a std::string");
static_assert(std::is_same<TypeOf<decltype(H::socketDeviceFlagMember())>, bool>::value,
              "the socket-device flag is a bool");
static_assert(std::is_same<TypeOf<decltype(H::requestLockMember())>, boost::mutex>::value,
              "the BACnet request lock is a boost::mutex");
static_assert(sizeof(TypeOf<decltype(H::receivedValueMember())>) == 4 &&
                  std::is_trivially_copyable<TypeOf<decltype(H::receivedValueMember())>>::value,
              "the received-value slot is 4 bytes, read with memcpy");

// Change-report setting fields.
static_assert(std::is_same<TypeOf<decltype(H::aoAbsoluteEnabledField())>, bool>::value &&
                  std::is_same<TypeOf<decltype(H::aoPercentEnabledField())>, bool>::value &&
                  std::is_same<TypeOf<decltype(H::aoPeriodEnabledField())>, bool>::value,
              "the change-report setting's three flags are bools");
static_assert(std::is_same<TypeOf<decltype(H::aoAbsoluteDeltaField())>, float>::value &&
                  std::is_same<TypeOf<decltype(H::aoPercentDeltaField())>, float>::value &&
                  std::is_same<TypeOf<decltype(H::aoPeriodMinutesField())>, float>::value &&
                  std::is_same<TypeOf<decltype(H::aoLastReportValueField())>, float>::value,
              "the change-report setting's limits and last value are 32-bit floats");
static_assert(std::is_same<TypeOf<decltype(H::aoLastReportTimeField())>, std::uint32_t>::value,
              "the change-report setting's last report time is an unsigned 32-bit integer");
static_assert(std::is_copy_constructible<H::AOReportSetting>::value &&
                  std::is_copy_assignable<H::AOReportSetting>::value,
              "a change-report setting is copied as a whole");

// Roles of one type are distinct members.
static_assert(H::addressTextMember() != H::modelStringMember(), "the address text is not the model string");
static_assert(H::hasDataMember() != H::thresholdResultMember(),
              "the has-data flag is not the threshold-result flag");
static_assert(H::hasDataMember() != H::socketDeviceFlagMember(),
              "the has-data flag is not the socket-device flag");
static_assert(H::thresholdResultMember() != H::socketDeviceFlagMember(),
              "the threshold-result flag is not the socket-device flag");
static_assert(H::aoAbsoluteEnabledField() != H::aoPercentEnabledField() &&
                  H::aoAbsoluteEnabledField() != H::aoPeriodEnabledField() &&
                  H::aoPercentEnabledField() != H::aoPeriodEnabledField(),
              "the change-report setting's three flags are distinct fields");
static_assert(H::aoAbsoluteDeltaField() != H::aoPercentDeltaField() &&
                  H::aoAbsoluteDeltaField() != H::aoPeriodMinutesField() &&
                  H::aoAbsoluteDeltaField() != H::aoLastReportValueField() &&
                  H::aoPercentDeltaField() != H::aoPeriodMinutesField() &&
                  H::aoPercentDeltaField() != H::aoLastReportValueField() &&
                  H::aoPeriodMinutesField() != H::aoLastReportValueField(),
              "the change-report setting's four floats are distinct fields");

}  // namespace host_members_check
}  // namespace unidata
