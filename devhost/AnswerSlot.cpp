#include "devhost/AnswerSlot.h"

#include <cstring>

#include "unidata/FloatRange.h"

namespace devhost {

void fillSlot(const bacnet::DecodedAnswer& answer, std::uint32_t objectType, std::uint8_t (&slot)[4]) {
    if (answer.tag == bacnet::ValueTag::Double && !bacnet::isBinaryObject(objectType)) {
        const float value = unidata::narrowToFloat(answer.real);
        std::memcpy(slot, &value, sizeof(slot));
        return;
    }
    std::memcpy(slot, answer.slot, sizeof(slot));
}

}  // namespace devhost
