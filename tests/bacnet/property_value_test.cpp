/*
 * Checks that a present value sent as a whole number of any width is decoded by its value and
 * printed in decimal. Each table row supplies only the encoded value; a helper wraps it in an
 * acknowledgement, which is decoded together with one fixed request. Where the type suits an
 * analog input, the same octets also go through a second decoder, which has to accept them too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Bytes.h"
#include "bacnet/BacnetCodec.h"
#include "bacnet/BacnetNames.h"
#include "bacnet/Property.h"

namespace {

const bacnet::ReadRequest kAnalog19224{bacnet::kAnalogInput, 19224, bacnet::kPresentValue, bacnet::kArrayAll};

// The Complex-ACK to invoke 1 for analog-input 19224's present value, around `value`.
std::vector<std::uint8_t> analogAck(const std::string& value) {
    // The octets repeat kAnalog19224: 4b 18 is 19224 and 55 is property 85, so a change to the
    // request needs one here too.
    return unicast("01 00 30 01 0c 0c 00 00 4b 18 19 55 3e " + value + " 3f");
}

}  // namespace

// A device may send a whole number in more octets than 64 bits hold; the
// plug-in's reading takes it by its value, so reading any property must too.
TEST(PropertyValue, ReadsWholeNumbersOfAnyWidthInDecimal) {
    struct Case {
        const char* name;
        const char* value;
        // Judged by value and by the type's own range, not by width: 5 in ten octets is false,
        // while Signed 2^63 is true although an unsigned 64-bit number could hold it.
        bool beyond64Bits;
        const char* text;
    };
    const Case cases[] = {
        {"Unsigned 5 in ten octets", "25 0a 00 00 00 00 00 00 00 00 00 05", false, "5"},
        {"Unsigned 2^64-1", "25 08 ff ff ff ff ff ff ff ff", false, "18446744073709551615"},
        {"Unsigned 2^64", "25 09 01 00 00 00 00 00 00 00 00", true, "18446744073709551616"},
        {"Signed -1 in ten octets", "35 0a ff ff ff ff ff ff ff ff ff ff", false, "-1"},
        {"Signed -2^63 in nine octets", "35 09 ff 80 00 00 00 00 00 00 00", false, "-9223372036854775808"},
        {"Signed 2^63", "35 09 00 80 00 00 00 00 00 00 00", true, "9223372036854775808"},
        {"Signed -2^63-1", "35 09 ff 7f ff ff ff ff ff ff ff", true, "-9223372036854775809"},
        {"Signed -2^71", "35 09 80 00 00 00 00 00 00 00 00", true, "-2361183241434822606848"},
        {"Enumerated 2^64 has no name", "95 0a 00 01 00 00 00 00 00 00 00 00", true, "18446744073709551616"},
        {"Unsigned of 24 octets",
         "25 18 81 0a 00 1e 01 08 00 05 04 0a 00 00 01 30 01 0c 0c 27 3f 9f 19 13 01 00", true,
         "3164028649911172302554382531106902356819848585245499785472"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> ack = analogAck(c.value);
        const bacnet::PropertyAnswer any =
            bacnet::decodePropertyAnswer(ack.data(), ack.size(), 1, kAnalog19224);
        // A failure here ends the whole test, since without a value the checks below have nothing
        // to read.
        ASSERT_EQ(any.kind, bacnet::AnswerKind::Value)
            << c.name << ": " << bacnet::describeFailure(any.failure);
        EXPECT_EQ(any.value.beyond64Bits, c.beyond64Bits) << c.name;
        EXPECT_EQ(bacnet::valueText(bacnet::kAnalogInput, bacnet::kPresentValue, any.value), c.text)
            << c.name;
        // The plug-in takes no Enumerated for an analog input.
        if (c.value[0] != '9') {
            EXPECT_EQ(bacnet::decodeReadPropertyAnswer(ack.data(), ack.size(), 1, kAnalog19224).kind,
                      bacnet::AnswerKind::Value)
                << c.name << ": the plug-in's reading disagrees";
        }
    }
}
