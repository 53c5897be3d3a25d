/*
 * Reads and writes tables of key and value texts. The file reader loads the whole file and passes
 * its bytes to the parser, which walks them with a bounds-checked cursor and gives each entry to
 * the sink as soon as both its fields are read. Entries already delivered therefore stand when a
 * later one is cut off. The encoder goes the other way and returns a null array when a count or
 * size does not fit 16 bits.
 */
#include "shared/lng_table.h"

#include <QFile>

#include <cstring>

namespace zq {

namespace {

// The unread rest of the table. Both members move together, and a read that does not fit fails
// without moving either.
struct Cursor
{
    const unsigned char *p;
    std::size_t left;

    bool u16(int *out)
    {
        if (left < 2)
            return false;
        *out = (p[0] << 8) | p[1];
        p += 2;
        left -= 2;
        return true;
    }

    // Takes a field of `length` bytes, keeping at most `keep` of them.
    bool field(int length, int keep, bool nulEnds, QByteArray *out)
    {
        if (left < static_cast<std::size_t>(length))
            return false;
        // A negative limit keeps nothing. The zero byte is searched only among the kept bytes: a
        // 100-byte key with a limit of 63 is cut to 63 first.
        int n = qMin(length, qMax(keep, 0));
        if (nulEnds) {
            const void *nul = std::memchr(p, 0, static_cast<std::size_t>(n));
            if (nul)
                n = static_cast<int>(static_cast<const unsigned char *>(nul) - p);
        }
        *out = QByteArray(reinterpret_cast<const char *>(p), n);
        // Steps over the full stored length, not n; otherwise the next size would be read from the
        // middle of this field.
        p += length;
        left -= static_cast<std::size_t>(length);
        return true;
    }
};

} // namespace

LngReadResult lngParse(const char *data, std::size_t size, const LngSink &sink, const LngReadOptions &options)
{
    LngReadResult result;
    Cursor c { reinterpret_cast<const unsigned char *>(data), data ? size : 0 };
    if (size == 0)
        return result; // an empty file is an empty table
    if (!c.u16(&result.announced)) {
        result.status = LngStatus::Truncated;
        result.errorString = QStringLiteral("table ends inside its entry count");
        return result;
    }
    QByteArray key;
    QByteArray value;
    // Bytes after the last announced entry are ignored.
    for (int i = 0; i < result.announced; ++i) {
        int keyLength = 0;
        int valueLength = 0;
        if (!c.u16(&keyLength) || !c.field(keyLength, options.maxKeyBytes, options.nulEndsText, &key)
            || !c.u16(&valueLength) || !c.field(valueLength, options.maxValueBytes, options.nulEndsText, &value)) {
            result.status = LngStatus::Truncated;
            result.errorString = QStringLiteral("table ends inside entry %1 of %2").arg(i + 1).arg(result.announced);
            return result;
        }
        if (sink)
            sink(key, value);
        ++result.read;
    }
    return result;
}

LngReadResult lngReadFile(const QString &path, const LngSink &sink, const LngReadOptions &options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LngReadResult result;
        result.status = LngStatus::OpenFailed;
        result.errorString = file.errorString();
        return result;
    }
    // Real tables are a few hundred KiB at most; reading the file whole is
    // both simplest and fastest.
    const QByteArray bytes = file.readAll();
    return lngParse(bytes.constData(), static_cast<std::size_t>(bytes.size()), sink, options);
}

QByteArray lngEncode(const QVector<LngEntry> &entries)
{
    if (entries.size() > 0xFFFF)
        return QByteArray();
    QByteArray out;
    // High byte first, as u16() reads it: 300 becomes the bytes 1 and 44.
    auto put16 = [&out](int v) {
        out.append(static_cast<char>((v >> 8) & 0xFF));
        out.append(static_cast<char>(v & 0xFF));
    };
    put16(entries.size());
    for (const LngEntry &e : entries) {
        if (e.key.size() > 0xFFFF || e.value.size() > 0xFFFF)
            return QByteArray();
        put16(e.key.size());
        out.append(e.key);
        put16(e.value.size());
        out.append(e.value);
    }
    return out;
}

} // namespace zq
