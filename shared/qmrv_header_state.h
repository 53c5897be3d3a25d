// Saving and restoring the layout of a QHeaderView (section order, sizes,
// hidden sections, sort indicator) as a small record in a QDataStream:
// version, sortSection, sortOrder, count, then per logical section its
// visual index, size and hidden flag; every integer a signed 16-bit value.
#pragma once

#include <QDataStream>

class QHeaderView;

// Writes the header's record.
QDataStream &operator<<(QDataStream &stream, const QHeaderView &header);
// Reads a record and applies it. The record is checked whole first: a
// version other than 1, a count that is not the header's, visual indexes
// that are no permutation, a sort order other than 0 or 1, a sort section
// out of range or a record cut short leave the header untouched and the
// stream's status set to ReadCorruptData (ReadPastEnd when cut short).
QDataStream &operator>>(QDataStream &stream, QHeaderView &header);
