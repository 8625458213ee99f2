// UTC times of the tools.
#include "tools/lib/utc_time.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "tools/lib/integer.h"
#include "tools/lib/text_forms.h"

namespace orv::tools {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 .. 12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct CivilDate {
    int64_t year;
    int64_t month;
    int64_t day;
};
CivilDate civil_from_days(int64_t z) noexcept {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

bool is_leap(int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int64_t days_in_month(int64_t y, int64_t m) noexcept {
    constexpr int64_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Exactly `width` decimal digits at `pos`.
std::optional<int64_t> digits_at(std::string_view text, size_t pos, size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = pos; i < pos + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

std::optional<int64_t> parse_iso_time(std::string_view t) {
    // YYYY-MM-DD[(T| )HH:MM:SS][Z]
    if (!t.empty() && t.back() == 'Z') t.remove_suffix(1);
    if (t.size() != 10 && t.size() != 19) return std::nullopt;
    const auto y = digits_at(t, 0, 4), mo = digits_at(t, 5, 2), d = digits_at(t, 8, 2);
    if (!y || !mo || !d || t[4] != '-' || t[7] != '-') return std::nullopt;
    int64_t h = 0, mi = 0, s = 0;
    if (t.size() == 19) {
        const auto hh = digits_at(t, 11, 2), mm = digits_at(t, 14, 2), ss = digits_at(t, 17, 2);
        if ((t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || !hh || !mm || !ss) return std::nullopt;
        h = *hh;
        mi = *mm;
        s = *ss;
    }
    if (*y < 1 || *mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return days_from_civil(*y, *mo, *d) * 86400 + h * 3600 + mi * 60 + s;
}

} // namespace

std::string iso_utc(int64_t unix_seconds) {
    if (unix_seconds < first_iso_second || unix_seconds > last_iso_second) return "out-of-range";
    const int64_t days = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
    const int64_t second_of_day = unix_seconds - days * 86400;
    const CivilDate date = civil_from_days(days);
    return formatted("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                     static_cast<long long>(date.month), static_cast<long long>(date.day),
                     static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                     static_cast<long long>(second_of_day % 60));
}

std::string iso_utc_centiseconds(double unix_seconds) {
    const double centis = std::floor(unix_seconds * 100.0);
    const auto whole = static_cast<int64_t>(std::floor(centis / 100.0));
    const auto fraction = static_cast<int>(centis - static_cast<double>(whole) * 100.0);
    std::string text = iso_utc(whole);
    if (text.back() == 'Z') text.insert(text.size() - 1, formatted(".%02d", fraction));
    return text;
}

std::string iso_utc_microseconds(int64_t unix_seconds, int64_t microseconds) {
    std::string text = iso_utc(unix_seconds);
    if (text.back() == 'Z') text.insert(text.size() - 1, formatted(".%06lld", static_cast<long long>(microseconds)));
    return text;
}

int64_t now_unix_seconds() {
    if (const char* pinned = std::getenv("SOURCE_DATE_EPOCH"); pinned != nullptr) {
        if (const auto v = parse_integer(pinned, 0, last_iso_second)) return *v;
    }
    return static_cast<int64_t>(std::time(nullptr));
}

std::optional<int64_t> parse_utc_time(std::string_view text) {
    if (text.find('-', 1) != std::string_view::npos) return parse_iso_time(text);
    return parse_integer(text, first_iso_second, last_iso_second);
}

} // namespace orv::tools
