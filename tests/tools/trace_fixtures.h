// Fixtures of the trace viewer: parser-info tables (well-formed in two
// languages, and broken in each way a downloaded table can be) and .tlog
// files whose records carry data shaped to their type's format.
#pragma once

#include <QByteArray>
#include <QVector>

namespace tracefix {

// One event type of the fixture tables: its code, its names and its format.
struct EventType
{
    quint16 type;
    QByteArray nameDe;
    QByteArray nameEn;
    QByteArray format; // empty: the type has a name but no format
};

// Hand-written types that use every conversion letter, then generated ones
// up to `typeCount` types in all.
QVector<EventType> catalogue(int typeCount = 300);

// Types that records use but the tables do not name.
inline bool isUnknownType(quint16 type) { return type >= 0x0f00 && type < 0x0f10; }

// A parser-info table ("de" or "en"): type names and formats, code names,
// byte, option and bit texts, and a code name that splices a conversion.
QByteArray parserInfo(const QByteArray &language, int typeCount = 300);

enum class Broken {
    OversizeFields, // a 100-byte key, then a 2000-byte value, then "t_0104"
    CountBeyondEntries, // announces 10 entries, holds 3
    CutOffEntry, // 3 entries, the third ends inside its value
    SelfSplice, // entries that splice themselves without taking data
};
QByteArray brokenParserInfo(Broken kind);
const char *brokenFileName(Broken kind);

// `count` records (the first six carry the edge times 0, 3600, 86399,
// 2^31 - 1, 2^31 and 2^32 - 1), then `tailBytes` bytes of a cut record.
QByteArray tlog(int count, quint32 seed, int typeCount = 300, int tailBytes = 0);

} // namespace tracefix
