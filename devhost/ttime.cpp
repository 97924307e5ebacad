/*
 * Packs a Boost time into a ttime's seven bytes, dropping fractions of a second.
 */
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

ttime get_ttime(boost::posix_time::ptime t) {
    ttime value{};
    // Not-a-date-time and the infinities have no calendar fields, so they yield zeros.
    if (t.is_special()) return value;
    const auto date = t.date();
    const auto clock = t.time_of_day();
    const unsigned year = static_cast<unsigned>(date.year());
    // 2024 is 0x07E8: 0xE8 goes first, then 0x07.
    value.bytes[0] = static_cast<std::uint8_t>(year & 0xFFu);
    value.bytes[1] = static_cast<std::uint8_t>(year >> 8);
    value.bytes[2] = static_cast<std::uint8_t>(date.month().as_number());
    value.bytes[3] = static_cast<std::uint8_t>(date.day());
    value.bytes[4] = static_cast<std::uint8_t>(clock.hours());
    value.bytes[5] = static_cast<std::uint8_t>(clock.minutes());
    value.bytes[6] = static_cast<std::uint8_t>(clock.seconds());
    return value;
}
