/*
 * Converts a LocalTime to the C library's own broken-down form and lets strftime write the text,
 * which follows the C locale in force.
 */
#include "platform/time_text.h"

#include <ctime>

#include "platform/utf8.h"

namespace sorv {

std::wstring FormatTimeC(const LocalTime& time) {
    std::tm t{};
    t.tm_year = time.year - 1900;
    t.tm_mon = time.month - 1;
    t.tm_mday = time.day;
    t.tm_wday = time.dayOfWeek;
    t.tm_yday = time.dayOfYear;
    t.tm_hour = time.hour;
    t.tm_min = time.minute;
    t.tm_sec = time.second;
    // A negative value tells the library that daylight saving is unknown.
    t.tm_isdst = -1;
    char buffer[128];
    // strftime returns 0 when the text does not fit, which gives an empty result.
    const size_t n = std::strftime(buffer, sizeof buffer, "%c", &t);
    return FromUtf8({buffer, n});
}

}  // namespace sorv
