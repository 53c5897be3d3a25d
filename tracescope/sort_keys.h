// The row order of a column of the event table, built on all cores from a
// bounded key per row, so that the memory per record stays the same for any
// parser table.
#pragma once

#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser.h"

#include <QVector>

#include <atomic>

namespace sortkeys {

// The position of each row in ascending order of the column's text (1 type
// name, 2 value text; compared as Latin-1 bytes), file order breaking ties.
// Empty when `cancelled` was set while it ran. Uses up to `threads` threads.
QVector<quint32> positions(const QVector<MonitorEvent> &records, int column, const EventTexts &texts,
    const std::atomic<bool> &cancelled, int threads);

} // namespace sortkeys
