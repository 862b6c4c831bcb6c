/*
 * Splits a count of seconds into UTC date and time fields: campi does the arithmetic, and the
 * three text functions print its result through format. The current time is the system clock's
 * unless a Fermo has stopped it; the two meet in stopped_at, which is read and changed under
 * stopped_lock.
 */
#include "tessaril-library/orologio.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>

namespace tessaril::orologio {

namespace {

struct Campi {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// Rounds down where C++ division rounds towards zero: -1 / 86400 gives -1 here, not 0, so the
// second before the epoch falls on 31 December 1969.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Civil date from the day count, proleptic Gregorian, counted in 400-year eras from 1 March.
Campi campi(Istante t) {
    const std::int64_t days = floor_div(t, 86400);
    std::int64_t s = t % 86400; // not t - days * 86400, which overflows near the lowest time stamp
    if (s < 0) s += 86400;
    // Counting from 1 March of year 0 puts the leap day last in its year. For t = 0: era 4, doe
    // 135080, yoe 369, doy 306, mp 10, so 1 January of 1600 + 369 + 1 = 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<int>(s / 3600),
            static_cast<int>(s % 3600 / 60),
            static_cast<int>(s % 60)};
}

std::mutex stopped_lock;
std::optional<Istante> stopped_at;

template <class... Args> std::string format(const char* pattern, Args... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    // snprintf answers the full length even when it cuts the text, so a pattern's output must stay
    // under 64 characters.
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

Istante adesso() {
    {
        std::lock_guard guard(stopped_lock);
        if (stopped_at) return *stopped_at;
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? static_cast<Istante>(seconds) : 0;
}

// The year is at least four characters wide; a minus sign counts inside them.
std::string per_nome_file(Istante t) {
    const Campi c = campi(t);
    return format("%04" PRId64 "-%02d-%02d_%02d-%02d-%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
}

std::string iso8601(Istante t) {
    const Campi c = campi(t);
    return format("%04" PRId64 "-%02d-%02dT%02d:%02d:%02d.000Z", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
}

std::string leggibile(Istante t) {
    const Campi c = campi(t);
    return format("%02d-%02d-%04" PRId64 " %02d:%02d", c.day, c.month, c.year, c.hour, c.minute);
}

Fermo::Fermo(Istante t) {
    std::lock_guard guard(stopped_lock);
    // Keeping the previous value lets stops nest, provided they end in reverse order of creation.
    previous_ = stopped_at;
    stopped_at = t;
}

Fermo::~Fermo() {
    std::lock_guard guard(stopped_lock);
    stopped_at = previous_;
}

} // namespace tessaril::orologio
