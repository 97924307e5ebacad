// Where the roles of unidata/HostMembers.h lie in the host's classes: every
// role a span of its own, inside its class and after the virtual-table pointer,
// no two overlapping. unidata/HostMembersCheck.h checks types and distinctness
// at compile time; overlaps between members of different types (a union, a
// role pointed into the middle of another member) need the offsets, which only
// a running program sees. It needs the headers only, so it also runs in a
// build against a unit's SDK.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "unidata/HostMembers.h"
// Also where an adapted accessor header leaves it out.
#include "unidata/HostMembersCheck.h"

namespace {

using unidata::HostMembers;

struct Span {
    std::string role;
    std::ptrdiff_t offset;  // in the whole object
    std::size_t size;
    std::ptrdiff_t classOffset;  // in the class that declares the member
    std::size_t classSize;
    std::size_t alignment;
    bool afterVtablePointer;  // the declaring class is polymorphic
};

// Under the Itanium C++ ABI a pointer to data member is the member's offset in
// its class (-1 for a null one).
template <typename C, typename T>
std::ptrdiff_t offsetOf(T C::*member) {
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "Itanium pointer to data member");
    std::ptrdiff_t offset;
    std::memcpy(&offset, &member, sizeof(offset));
    return offset;
}

template <typename Whole, typename C, typename T>
Span span(const char* role, T C::*member) {
    const T Whole::*inWhole = member;
    return Span{role,
                offsetOf(inWhole),
                sizeof(T),
                offsetOf(member),
                sizeof(C),
                alignof(T),
                std::is_polymorphic<C>::value};
}

// What is wrong with the spans of one whole object of WHOLE_SIZE bytes.
std::vector<std::string> findings(const std::vector<Span>& spans, std::size_t wholeSize) {
    std::vector<std::string> found;
    for (const Span& s : spans) {
        const std::string at =
            s.role + " (offset " + std::to_string(s.offset) + ", " + std::to_string(s.size) + " bytes)";
        if (s.classOffset < 0 || s.offset < 0) found.push_back(at + ": no member");
        if (s.classOffset + static_cast<std::ptrdiff_t>(s.size) > static_cast<std::ptrdiff_t>(s.classSize))
            found.push_back(at + ": ends beyond its class of " + std::to_string(s.classSize) + " bytes");
        if (s.offset + static_cast<std::ptrdiff_t>(s.size) > static_cast<std::ptrdiff_t>(wholeSize))
            found.push_back(at + ": ends beyond the object of " + std::to_string(wholeSize) + " bytes");
        if (s.afterVtablePointer && s.classOffset < static_cast<std::ptrdiff_t>(sizeof(void*)))
            found.push_back(at + ": lies on the virtual-table pointer");
        if (s.offset % static_cast<std::ptrdiff_t>(s.alignment) != 0) found.push_back(at + ": misaligned");
    }
    for (std::size_t i = 0; i < spans.size(); ++i) {
        for (std::size_t j = i + 1; j < spans.size(); ++j) {
            const Span& a = spans[i];
            const Span& b = spans[j];
            if (a.offset < b.offset + static_cast<std::ptrdiff_t>(b.size) &&
                b.offset < a.offset + static_cast<std::ptrdiff_t>(a.size))
                found.push_back(a.role + " overlaps " + b.role);
        }
    }
    return found;
}

std::vector<Span> deviceRoles() {
    typedef KVXBacNetDevice D;
    typedef HostMembers H;
    return {
        span<D>("data id", H::dataIdMember()),
        span<D>("model string", H::modelStringMember()),
        span<D>("round-status word", H::roundStatusMember()),
        span<D>("round time", H::roundTimeMember()),
        span<D>("has-data flag", H::hasDataMember()),
        span<D>("rule batch", H::ruleBatchMember()),
        span<D>("threshold-result flag", H::thresholdResultMember()),
        span<D>("change-report settings table", H::aoReportSettingsMember()),
        span<D>("host level table", H::levelTableMember()),
        span<D>("host value table", H::valueTableMember()),
        span<D>("address text", H::addressTextMember()),
        span<D>("socket-device flag", H::socketDeviceFlagMember()),
        span<D>("BACnet request lock", H::requestLockMember()),
        span<D>("received-value slot", H::receivedValueMember()),
    };
}

std::vector<Span> reportSettingFields() {
    typedef HostMembers::AOReportSetting S;
    typedef HostMembers H;
    return {
        span<S>("absolute-band flag", H::aoAbsoluteEnabledField()),
        span<S>("absolute delta", H::aoAbsoluteDeltaField()),
        span<S>("percentage-band flag", H::aoPercentEnabledField()),
        span<S>("percentage delta", H::aoPercentDeltaField()),
        span<S>("period flag", H::aoPeriodEnabledField()),
        span<S>("period minutes", H::aoPeriodMinutesField()),
        span<S>("last report time", H::aoLastReportTimeField()),
        span<S>("last report value", H::aoLastReportValueField()),
    };
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(HostMemberRoles, DeviceRolesAreSeparateMembersInsideTheirClasses) {
    const std::vector<std::string> found = findings(deviceRoles(), sizeof(KVXBacNetDevice));
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(HostMemberRoles, ReportSettingFieldsAreSeparateFieldsInsideTheRecord) {
    const std::vector<std::string> found =
        findings(reportSettingFields(), sizeof(HostMembers::AOReportSetting));
    EXPECT_TRUE(found.empty()) << joined(found);
}

// The check itself sees the faults it is there for, on a made-up record whose
// members are known: a union member over another, a role pointed into the
// middle of a member, one past the end, and one on the virtual-table pointer.
struct Probe {
    virtual ~Probe() = default;
    int first;
    union {
        float asFloat;
        int asInt;
    };
    char tail[8];
};

TEST(HostMemberRoles, TheCheckFindsOverlapsAndStrayRoles) {
    std::vector<Span> spans = {span<Probe>("first", &Probe::first), span<Probe>("asFloat", &Probe::asFloat),
                               span<Probe>("asInt", &Probe::asInt), span<Probe>("tail", &Probe::tail)};
    Span inside = span<Probe>("inside tail", &Probe::tail);
    inside.offset += 2;
    inside.classOffset += 2;
    inside.size = 4;
    Span beyond = span<Probe>("beyond", &Probe::tail);
    beyond.offset = beyond.classOffset = static_cast<std::ptrdiff_t>(sizeof(Probe)) - 2;
    beyond.size = 4;
    beyond.alignment = 1;
    Span onVtable = span<Probe>("on vtable", &Probe::first);
    onVtable.offset = onVtable.classOffset = 0;
    spans.push_back(inside);
    spans.push_back(beyond);
    spans.push_back(onVtable);

    const std::string found = joined(findings(spans, sizeof(Probe)));
    EXPECT_NE(found.find("asFloat overlaps asInt"), std::string::npos) << found;
    EXPECT_NE(found.find("tail overlaps inside tail"), std::string::npos) << found;
    EXPECT_NE(found.find("beyond (offset"), std::string::npos) << found;
    EXPECT_NE(found.find("ends beyond its class"), std::string::npos) << found;
    EXPECT_NE(found.find("on vtable (offset 0, 4 bytes): lies on the virtual-table pointer"),
              std::string::npos)
        << found;
    EXPECT_EQ(found.find("first overlaps asFloat"), std::string::npos) << found;
}

}  // namespace
