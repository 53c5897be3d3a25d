// The text form of a .lng table that the mklng tool reads: one entry per
// line, key and value separated by the first TAB, C-style escapes in both
// (\\ \t \n \r \0 \xHH), so that any bytes can be written. Empty lines and
// lines starting with '#' are skipped; a CR before the line end is dropped.
#pragma once

#include "shared/lng_table.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace zq::test {

// Parses the text; on failure returns false with "line N: reason" in error.
bool parseLngText(const QByteArray &text, QVector<LngEntry> *entries, QString *error);

} // namespace zq::test
