#pragma once

#include "HostExport.h"

// The host's controller. Devices receive it in Init; this plug-in does not use it.
class KVX_HOST_API KVXController {
public:
    virtual ~KVXController() = default;
};
