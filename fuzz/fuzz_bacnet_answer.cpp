// The stand-in client's answer decoders, the plug-in's and that of any datatype. Input: the invoke id, a byte
// choosing the request (bit 0: binary or analog input; bit 1: with an array index of bits 2-7), two bytes of
// object instance, then the datagram as received.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bacnet/BacnetCodec.h"
#include "bacnet/Property.h"

using namespace bacnet;

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "fuzz_bacnet_answer: %s\n", what);
    std::abort();
}

bool sameAnswer(const DecodedAnswer& a, const DecodedAnswer& b) {
    return a.kind == b.kind && a.tag == b.tag && std::memcmp(a.slot, b.slot, sizeof(a.slot)) == 0 &&
           std::memcmp(&a.real, &b.real, sizeof(a.real)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t invokeId = data[0];
    ReadRequest request;
    request.objectType = (data[1] & 1u) ? kBinaryInput : kAnalogInput;
    request.instance = (static_cast<unsigned>(data[2]) << 8) | data[3];
    request.property = kPresentValue;
    request.arrayIndex = (data[1] & 2u) ? (data[1] >> 2) : kArrayAll;

    // A copy of exactly the datagram's size, so a read past it is caught.
    const std::vector<std::uint8_t> datagram(data + 4, data + size);
    const DecodedAnswer answer =
        decodeReadPropertyAnswer(datagram.data(), datagram.size(), invokeId, request);

    if (answer.kind == AnswerKind::Value) {
        if (answer.tag == ValueTag::None) fail("a value without a tag");
        // Only a whole BACnet/IP datagram whose length field tells its size is an answer.
        if (datagram.size() < 4 || datagram[0] != 0x81 ||
            ((static_cast<std::size_t>(datagram[2]) << 8) | datagram[3]) != datagram.size())
            fail("a value decoded from a datagram that is no whole BACnet/IP message");
    }
    if (answer.kind != AnswerKind::NotTheAnswer && datagram.size() < 4)
        fail("an answer shorter than its BVLC header");

    // The reading of any datatype walks the octets that the classification
    // checked: it takes the same datagrams for the answer, and a value that
    // the plug-in can read is one that it reads too.
    const PropertyAnswer any = decodePropertyAnswer(datagram.data(), datagram.size(), invokeId, request);
    if ((any.kind == AnswerKind::NotTheAnswer) != (answer.kind == AnswerKind::NotTheAnswer))
        fail("the reading of any datatype and the plug-in's reading disagree on what answers");
    if (answer.kind == AnswerKind::Value && any.kind != AnswerKind::Value)
        fail("a value of the plug-in's reading is none of any datatype");

    // The same bytes give the same verdict.
    if (!sameAnswer(answer, decodeReadPropertyAnswer(datagram.data(), datagram.size(), invokeId, request)))
        fail("two decodings of one datagram differ");

    // The client's own request is never taken for the answer to it.
    const std::vector<std::uint8_t> own = encodeReadProperty(invokeId, request);
    if (!own.empty() &&
        decodeReadPropertyAnswer(own.data(), own.size(), invokeId, request).kind != AnswerKind::NotTheAnswer)
        fail("the request itself decoded as an answer");
    return 0;
}
