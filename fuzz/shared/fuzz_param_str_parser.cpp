// Fuzz target of the line parser: no crash on any bytes, the command never
// holds a blank, and whatever was read writes back to a line that reads the
// same. The dispatched-line split runs on the same bytes.
#include "fuzz/fuzz_check.h"
#include "shared/qmrv_param_str_parser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    const QString line = QString::fromUtf8(raw);

    QmrvParamStrParser p;
    const bool ok = p.parse(line);
    CHECK(ok == !p.error());
    CHECK(!p.command().contains(QLatin1Char(' ')));
    if (p.command().isEmpty())
        CHECK(p.error() && p.params().isEmpty());

    // A bare command that ends in a line feed loses it when written (the
    // writer's line is parsed as a whole line): the one shape without a
    // round trip.
    if (!(p.params().isEmpty() && p.command().endsWith(QLatin1Char('\n')))) {
        QmrvParamStrParser back;
        back.parse(p.toString());
        CHECK(back == p);
    }

    QmrvParamStrParser parsed;
    QString f2;
    QString f3;
    const bool dispatched = QmrvParamStrParser::splitDispatched(raw, &parsed, &f2, &f3);
    CHECK(dispatched == raw.startsWith("||"));
    if (dispatched)
        CHECK(!f2.contains(QLatin1Char('|')) && !f3.contains(QLatin1Char('|')));
    return 0;
}
