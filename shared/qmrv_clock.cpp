// The replaceable clock behind the library's time stamps.
#include "shared/qmrv_clock.h"

namespace zq {

namespace {
std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime currentDateTime()
{
    const auto &clock = clockFunction();
    return clock ? clock().toLocalTime() : QDateTime::currentDateTime();
}

QDateTime currentDateTimeUtc()
{
    // Stamping in UTC is cheap; local time is made only for display.
    const auto &clock = clockFunction();
    return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc();
}

void setClock(std::function<QDateTime()> clock) { clockFunction() = std::move(clock); }

} // namespace zq
