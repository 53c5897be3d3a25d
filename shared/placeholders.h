// Filling the numbered place holders (%1 to %9) of translated texts.
#pragma once

#include <QString>
#include <QStringList>

// Replaces each %n (n from 1 to the number of values) with values[n - 1] in
// one pass, so that a value holding "%2" stays as it is. Place holders
// without a value, and a text without place holders, stay unchanged.
QString fillPlaceholders(const QString &text, const QStringList &values);
