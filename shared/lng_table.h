// Reader and writer of .lng tables: a big-endian 16-bit entry count, then per
// entry a 16-bit key length, the key, a 16-bit value length, the value. The
// translator and the trace viewer's parser-info tables both read this layout;
// the differences between them are options.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstddef>
#include <functional>

namespace zq {

struct LngReadOptions
{
    int maxKeyBytes = 63; // longer keys keep their first bytes, the rest is skipped
    int maxValueBytes = 1023; // likewise for values
    bool nulEndsText = true; // a zero byte inside a field ends that text
};

struct LngEntry
{
    QByteArray key;
    QByteArray value;
};

enum class LngStatus {
    Complete, // every announced entry was read
    Truncated, // the data ended inside the count or an entry; earlier entries stand
    OpenFailed, // the file could not be opened (file reader only)
};

struct LngReadResult
{
    LngStatus status = LngStatus::Complete;
    int announced = 0; // the entry count of the header (0 when the header was cut)
    int read = 0; // entries handed to the sink
    QString errorString;
};

using LngSink = std::function<void(const QByteArray &key, const QByteArray &value)>;

// Parses a table held in memory; every entry read in full goes to the sink,
// in file order (a later duplicate key is for the sink to resolve).
LngReadResult lngParse(const char *data, std::size_t size, const LngSink &sink, const LngReadOptions &options = {});

// Reads a table file (relative paths against the working directory).
LngReadResult lngReadFile(const QString &path, const LngSink &sink, const LngReadOptions &options = {});

// Encodes entries as a table. Fields over 65535 bytes cannot be written and
// make the result null; more than 65535 entries likewise.
QByteArray lngEncode(const QVector<LngEntry> &entries);

} // namespace zq
