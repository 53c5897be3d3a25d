// The library's clock: every component that stamps or compares with "now"
// (date texts, cache items, logger lines, event log entries) asks here, so
// tests can fix the time.
#pragma once

#include <QDateTime>

#include <functional>

namespace zq {

// The current date-time in local time and in UTC.
QDateTime currentDateTime();
QDateTime currentDateTimeUtc();

// Replaces the clock; an empty function restores the system clock. Set it
// before other threads read the time.
void setClock(std::function<QDateTime()> clock);

} // namespace zq
