#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "HostExport.h"

// The host's seven-byte time value: year (16-bit, little-endian), month 1-12,
// day, hour, minute, second. Plain bytes, alignment 1, so it can sit inside a
// packed record.
struct ttime {
    std::uint8_t bytes[7];
};
static_assert(sizeof(ttime) == 7, "the host's time value is seven bytes");
static_assert(alignof(ttime) == 1, "the host's time value has no alignment");

KVX_HOST_API ttime get_ttime(boost::posix_time::ptime t);
