#pragma once

#include "host/Provider.h"

class KVXSocketDevice;

class morvak7Provider : public KVXSocketDeviceProvider {
public:
    morvak7Provider() = default;
    ~morvak7Provider() override = default;
    // A new morvak7, owned by the caller.
    KVXSocketDevice* create() const override;
};
