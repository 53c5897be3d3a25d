// The file name of a Content-Disposition header value: quoted strings with
// their escapes, ';' parameters, filename* (UTF-8 or ISO-8859-1, percent
// encoded) before filename. Only the base name is kept, without control
// characters, so no folder named by a server reaches a file dialog.
#pragma once

#include <QByteArray>
#include <QString>

// Empty when the value names no usable file.
QString contentDispositionFileName(const QByteArray &value);
