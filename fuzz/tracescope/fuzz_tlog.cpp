// Fuzzes the .tlog reader and what a record shows: the bytes are read as a
// file and as a stream arriving in pieces, and every record is decoded with
// a generated parser-info table.
#include "trace_fixtures.h"
#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// A pipe-like device that hands out its bytes a few at a time.
class Trickle : public QIODevice
{
public:
    explicit Trickle(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(qMin<qint64>(maxSize, 7 + m_at % 13), m_bytes.size() - m_at);
        std::memcpy(data, m_bytes.constData() + m_at, static_cast<size_t>(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_tlog";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static bool loaded = false;
    (void)app;
    if (!loaded) {
        TraceParser::instance()->loadData(tracefix::parserInfo("en", 40));
        loaded = true;
    }

    QByteArray input(reinterpret_cast<const char *>(bytes), static_cast<int>(size));
    QBuffer file(&input);
    file.open(QIODevice::ReadOnly);
    QVector<MonitorEvent> records;
    check(readTlog(&file, &records));
    check(records.size() == static_cast<int>(size / MonitorEvent::Size));

    Trickle stream(input);
    QVector<MonitorEvent> streamed;
    check(readTlog(&stream, &streamed));
    check(streamed.size() == records.size());
    if (!records.isEmpty()) {
        // One record fewer allowed than there are: refused, nothing kept.
        Trickle again(input);
        QVector<MonitorEvent> cut;
        check(!readTlog(&again, &cut, records.size() - 1) && cut.isEmpty());
    }

    for (int k = 0; k < records.size(); ++k) {
        const MonitorEvent &e = records.at(k);
        check(std::memcmp(e.bytes, bytes + k * MonitorEvent::Size, MonitorEvent::Size) == 0);
        check(std::memcmp(e.bytes, streamed.at(k).bytes, MonitorEvent::Size) == 0);
        check(eventtime::text(e.time(), eventtime::DateTime).size() == 19);
        check(e.dateTime().isValid());
        check(!e.typeName().isEmpty());
        check(!e.text().isEmpty());
        e.background();
    }
    return 0;
}
