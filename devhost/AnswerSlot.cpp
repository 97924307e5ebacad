/*
 * Turns a decoded answer into the four slot bytes: ready bytes are copied as they are, a real
 * still to be narrowed is stored as a float, with a remark if it was too large.
 */
#include "devhost/AnswerSlot.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "unidata/FloatRange.h"

namespace devhost {
namespace {

std::string numberText(double value, int digits) {
    char text[40];
    std::snprintf(text, sizeof(text), "%.*g", digits, value);
    return text;
}

}  // namespace

void fillSlot(const bacnet::DecodedAnswer& answer, std::uint32_t objectType, std::uint8_t (&slot)[4],
              bacnet::Remark& remark) {
    if (!answer.realToNarrow || bacnet::isBinaryObject(objectType)) {
        std::memcpy(slot, answer.slot, sizeof(slot));
        return;
    }
    const float value = unidata::narrowToFloat(answer.real);
    std::memcpy(slot, &value, sizeof(slot));
    // An infinity the device itself sent gets no remark; a finite 1e39 does, being above the float
    // limit of about 3.4e38.
    if (std::isfinite(answer.real) && std::fabs(answer.real) > std::numeric_limits<float>::max()) {
        remark.kind = bacnet::Remark::Kind::DoubleBeyondFloat;
        remark.tag = answer.tag == bacnet::ValueTag::Double   ? 5
                     : answer.tag == bacnet::ValueTag::Signed ? 3
                                                              : 2;
        // 17 significant digits identify a double exactly, 9 a float.
        remark.value = numberText(answer.real, 17);
        remark.kept = numberText(static_cast<double>(value), 9);
    }
}

}  // namespace devhost
