/*
 * Defines the factory interface through which the host obtains devices: a plug-in derives from
 * KVXSocketDeviceProvider and implements create().
 */
#pragma once

#include "HostExport.h"

class KVXSocketDevice;

class KVX_HOST_API Provider {
public:
    Provider() = default;
    virtual ~Provider() = default;
};

// The host reaches create() through this type.
class KVX_HOST_API KVXSocketDeviceProvider : public Provider {
public:
    KVXSocketDeviceProvider() = default;
    ~KVXSocketDeviceProvider() override = default;
    virtual KVXSocketDevice* create() const = 0;
};
