/*
 * Converts between wall-clock text, calendar fields and UTC seconds. The UTC direction is plain
 * integer arithmetic on the proleptic Gregorian calendar and does not depend on the time zone. The
 * local direction asks the C library, and each answer is checked by converting it back, which is
 * how repeated and skipped hours are told apart.
 */
#include "devhost/app/LocalTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

namespace devhost {
namespace {

// Counts years from 1 March, so the leap day falls at the end of the year. An era is 400 years or
// 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years too: -1 gives era -1, which keeps yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : days[month - 1];
}

bool sameLocal(std::time_t t, const CivilTime& local) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return false;
    return tm.tm_year + 1900 == local.year && tm.tm_mon + 1 == local.month && tm.tm_mday == local.day &&
           tm.tm_hour == local.hour && tm.tm_min == local.minute && tm.tm_sec == local.second;
}

}  // namespace

std::optional<CivilTime> parseCivilTime(const std::string& text) {
    CivilTime time;
    char tail;
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    // sscanf alone would also take signs and leading blanks in a field, such as "+202" for the
    // year.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &time.year, &time.month, &time.day, &time.hour,
                    &time.minute, &time.second, &tail) != 6)
        return std::nullopt;
    // The month is tested before the day, because daysInMonth() relies on it.
    if (time.month < 1 || time.month > 12 || time.day < 1 || time.day > daysInMonth(time.year, time.month) ||
        time.hour > 23 || time.minute > 59 || time.second > 60)
        return std::nullopt;
    return time;
}

std::string civilText(const CivilTime& time) {
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return text;
}

// A second of 60 counts as the first second of the next minute.
long long utcSecondsOf(const CivilTime& time) {
    return daysFromCivil(time.year, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day)) *
               86400 +
           time.hour * 3600LL + time.minute * 60LL + time.second;
}

CivilTime civilOfUtc(long long seconds) {
    // Rounds down, so -1 is day -1 with 86399 seconds left: 1969-12-31 23:59:59.
    const long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const long long rest = seconds - days * 86400;
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp is the month counted from March as 0, so 10 and 11 are January and February, which belong
    // to the next calendar year; hence the added 1 below.
    const unsigned mp = (5 * doy + 2) / 153;
    CivilTime time;
    time.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    time.year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (time.month <= 2));
    time.hour = static_cast<int>(rest / 3600);
    time.minute = static_cast<int>(rest / 60 % 60);
    time.second = static_cast<int>(rest % 60);
    return time;
}

std::optional<long long> utcOfLocal(const CivilTime& local, Ambiguous choose, long long near) {
    // mktime with each daylight-saving guess: a repeated hour has two readings
    // that give back the same wall-clock time.
    std::set<long long> readings;
    std::optional<long long> normalised;
    for (int dst : {0, 1, -1}) {
        std::tm tm{};
        tm.tm_year = local.year - 1900;
        tm.tm_mon = local.month - 1;
        tm.tm_mday = local.day;
        tm.tm_hour = local.hour;
        tm.tm_min = local.minute;
        tm.tm_sec = local.second;
        tm.tm_isdst = dst;
        const std::time_t t = std::mktime(&tm);
        // -1 is mktime's failure mark but also the real second before 1970, so it is dropped only
        // if it does not read back as the time asked for.
        if (t == static_cast<std::time_t>(-1) && !sameLocal(t, local)) continue;
        // A wrong daylight-saving guess makes mktime shift the clock, and the reading then fails
        // this test. Where clocks go from +02:00 back to +01:00 at 03:00, 02:30 keeps two
        // readings, 00:30 and 01:30 UTC.
        if (sameLocal(t, local))
            readings.insert(static_cast<long long>(t));
        else if (dst == -1)
            normalised = static_cast<long long>(t);
    }
    // No reading matches a time the clock skipped, so the library's own choice is returned.
    if (readings.empty()) return normalised;
    switch (choose) {
        case Ambiguous::Earliest:
            return *readings.begin();
        case Ambiguous::Latest:
            return *readings.rbegin();
        case Ambiguous::Nearest:
            break;
    }
    long long best = *readings.begin();
    // The set is in ascending order and the comparison strict, so the earlier of two equally near
    // readings wins.
    for (long long t : readings)
        if (std::llabs(t - near) < std::llabs(best - near)) best = t;
    return best;
}

int utcOffsetAt(long long utcSeconds) {
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

std::string isoUtc(long long utcSeconds) {
    const CivilTime time = civilOfUtc(utcSeconds);
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    return text;
}

// The sign is taken off first so that both parts divide cleanly: -12600 gives 3 and 30, hence
// "-03:30". Odd seconds are dropped.
std::string offsetText(int offsetSeconds) {
    const int magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    char text[16];
    std::snprintf(text, sizeof(text), "%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                  magnitude / 60 % 60);
    return text;
}

}  // namespace devhost
