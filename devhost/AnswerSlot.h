#pragma once

#include <cstdint>

#include "bacnet/BacnetCodec.h"

namespace devhost {

// The four bytes the plug-in reads from the received-value slot, from a value
// decoded for an object of `objectType`. A value left to narrow becomes a
// float in the one way the plug-in narrows its own settings numbers; one
// beyond the float's range is told in `remark`.
void fillSlot(const bacnet::DecodedAnswer& answer, std::uint32_t objectType, std::uint8_t (&slot)[4],
              bacnet::Remark& remark);

// The same, where nothing tells what the device said.
inline void fillSlot(const bacnet::DecodedAnswer& answer, std::uint32_t objectType, std::uint8_t (&slot)[4]) {
    bacnet::Remark unused;
    fillSlot(answer, objectType, slot, unused);
}

}  // namespace devhost
