#pragma once

#include <cstdint>

#include "bacnet/BacnetCodec.h"

namespace devhost {

// The four bytes the plug-in reads from the received-value slot, from a value
// decoded for an object of `objectType`. A Double for an object that is not
// binary becomes a float in the one way the plug-in narrows its own settings
// numbers.
void fillSlot(const bacnet::DecodedAnswer& answer, std::uint32_t objectType, std::uint8_t (&slot)[4]);

}  // namespace devhost
