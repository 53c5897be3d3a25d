// Fuzzes the event formatter over (format, data, table).
// Input, text form: first line the data bytes in hex (up to 16 bytes), second
// line the format text, then one table entry per line, key and value
// separated by the first blank. Binary form: 0xFF, the data length, the data,
// then a whole .lng table whose "f_" entries for types 0 to 15 are tried.
#include "shared/lng_table.h"
#include "tracescope/trace_parser.h"

#include <QCoreApplication>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void formatOnce(quint16 type, const QByteArray &data)
{
    TraceParser *parser = TraceParser::instance();
    const QString text = parser->eventText(type, reinterpret_cast<const uchar *>(data.constData()), data.size());
    // Either a formatted text within the formatter's bounds or the hex dump.
    check(text.size() <= 4096 + 256 || text == QString::fromLatin1(data.toHex(' ')));
    if (parser->formatOf(type).isNull())
        check(text == QString::fromLatin1(data.toHex(' ')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_event_format";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;

    const QByteArray input(reinterpret_cast<const char *>(bytes), static_cast<int>(size));
    TraceParser *parser = TraceParser::instance();
    if (size >= 2 && bytes[0] == 0xFF) {
        const int n = qMin<int>(bytes[1] % 17, static_cast<int>(size) - 2);
        const QByteArray data = input.mid(2, n);
        parser->loadData(input.mid(2 + n));
        for (quint16 type = 0; type < 16; ++type)
            formatOnce(type, data);
        return 0;
    }
    const QList<QByteArray> lines = input.split('\n');
    const QByteArray data = QByteArray::fromHex(lines.value(0)).left(16);
    QVector<zq::LngEntry> entries;
    entries.append({ "f_0001", lines.value(1).left(0xFFFF) });
    for (int k = 2; k < lines.size(); ++k) {
        const int blank = lines[k].indexOf(' ');
        entries.append({ lines[k].left(blank < 0 ? lines[k].size() : blank).left(0xFFFF),
            blank < 0 ? QByteArray() : lines[k].mid(blank + 1).left(0xFFFF) });
        if (entries.size() == 0xFFFF)
            break;
    }
    parser->loadData(zq::lngEncode(entries));
    formatOnce(1, data);
    return 0;
}
