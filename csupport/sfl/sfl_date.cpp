// Leap years and the date/time text converters of the SFL layer.
#include "csupport/sfl/sfl_date.h"

#include <cctype>
#include <cstring>

namespace {

const int kMonthDays[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

// Splits the text into digit groups separated by one of `separators`; the
// whole text must be used. Returns the group count (at most `max`), -1 when
// the text holds anything else; widths get each group's digit count.
int digitGroups(const char *text, const char *separators, long *values, int *widths, int max)
{
    int n = 0;
    const char *p = text;
    while (*p) {
        if (n == max || !std::isdigit(static_cast<unsigned char>(*p)))
            return -1;
        long v = 0;
        int w = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (w == 9)
                return -1;
            v = v * 10 + (*p++ - '0');
            ++w;
        }
        values[n] = v;
        widths[n++] = w;
        if (*p) {
            if (!std::strchr(separators, *p))
                return -1;
            ++p;
            if (!*p)
                return -1;
        }
    }
    return n;
}

bool validDate(long y, long m, long d)
{
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    return d <= sfl_month_days(y, static_cast<int>(m));
}

} // namespace

extern "C" {

int sfl_leap_year(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int sfl_month_days(long year, int month)
{
    if (month < 1 || month > 12)
        return 0;
    return kMonthDays[month - 1] + (month == 2 && sfl_leap_year(year) ? 1 : 0);
}

long sfl_date_text_to_packed(const char *text)
{
    if (!text)
        return 0;
    long v[3];
    int w[3];
    const int n = digitGroups(text, "-./", v, w, 3);
    long y, m, d;
    if (n == 1 && w[0] == 8) {
        y = v[0] / 10000;
        m = v[0] / 100 % 100;
        d = v[0] % 100;
    } else if (n == 3 && w[0] == 4) {
        y = v[0];
        m = v[1];
        d = v[2];
    } else if (n == 3 && w[2] >= 2) {
        d = v[0];
        m = v[1];
        y = v[2];
        if (w[2] == 2)
            y += y < 50 ? 2000 : 1900;
    } else {
        return 0;
    }
    return validDate(y, m, d) ? y * 10000 + m * 100 + d : 0;
}

long sfl_time_text_to_packed(const char *text)
{
    if (!text)
        return 0;
    long v[4] = { 0, 0, 0, 0 };
    int w[4];
    int n = digitGroups(text, ":.", v, w, 4);
    if (n == 1 && (w[0] == 4 || w[0] == 6 || w[0] == 8)) {
        // Compact form: pairs of digits from the left.
        long packed = v[0];
        n = w[0] / 2;
        for (int i = n - 1; i >= 0; --i) {
            v[i] = packed % 100;
            packed /= 100;
        }
    } else if (n < 2) {
        return 0;
    }
    for (int i = n; i < 4; ++i)
        v[i] = 0;
    if (v[0] > 23 || v[1] > 59 || v[2] > 59 || v[3] > 99)
        return 0;
    return v[0] * 1000000 + v[1] * 10000 + v[2] * 100 + v[3];
}

} // extern "C"
