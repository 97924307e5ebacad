#pragma once

#include <optional>
#include <string>

// The host's reading of times: the record's seven bytes are the device's
// local wall-clock time, which repeats an hour at a fall-back and skips one
// in spring. The history keeps the UTC second beside them, and shows it in
// the local time of the moment, with its offset.
namespace devhost {

struct CivilTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY-MM-DD hh:mm:ss" of a real calendar day (2026-02-31 is none); 60 seconds only as a leap second.
std::optional<CivilTime> parseCivilTime(const std::string& text);
std::string civilText(const CivilTime& time);

// Seconds since 1970 of a civil time taken as UTC, and back.
long long utcSecondsOf(const CivilTime& time);
CivilTime civilOfUtc(long long seconds);

// Which of the UTC seconds that a local time may stand for: the earliest, the
// latest, or the one nearest to a moment.
enum class Ambiguous { Earliest, Latest, Nearest };

// The UTC second of a local wall-clock time in the process's time zone
// (TZ). A time that the clock skipped reads as the zone's own normalisation
// gives it; nullopt only when the C library cannot convert it at all.
std::optional<long long> utcOfLocal(const CivilTime& local, Ambiguous choose, long long near = 0);

// The local time zone's offset east of UTC, in seconds, at a UTC second.
int utcOffsetAt(long long utcSeconds);

// "2026-12-21T07:05:01Z"
std::string isoUtc(long long utcSeconds);
// "+01:00", "-03:30", "+00:00"
std::string offsetText(int offsetSeconds);

}  // namespace devhost
