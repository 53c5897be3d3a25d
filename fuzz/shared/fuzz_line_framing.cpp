// Fuzz target of the line framing of server connections: the bytes after a
// two-byte header are fed in pieces; the lines taken must be exactly the
// input cut after each line feed, whatever the pieces, and the framer must
// report an overlong partial line exactly when one waits. Each line then goes
// through what the connection does with it (vital_ok, dispatched, parse).
//
// Header: byte 0 picks the line limit (255: the connection's own 1 MiB,
// else 1 to 64 so that short inputs reach it), byte 1 seeds the piece sizes.
#include "fuzz/fuzz_check.h"
#include "shared/line_framer.h"
#include "shared/qmrv_param_str_parser.h"
#include "shared/server_connection.h"

#include <QByteArrayList>

#include <cstdint>
#include <cstdlib>

namespace {

// What the connection does with one received line.
void handle(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    if (text.startsWith(QLatin1String("vital_ok")))
        return;
    QmrvParamStrParser parsed;
    QString field2;
    QString field3;
    if (!QmrvParamStrParser::splitDispatched(raw, &parsed, &field2, &field3))
        parsed.parse(text);
    CHECK(!parsed.command().contains(QLatin1Char(' ')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int limit = data[0] == 255 ? ServerConnection::MaxLineLength : 1 + data[0] % 64;
    uint32_t seed = data[1] + 1u;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), int(size - 2));

    LineFramer framer(limit);
    QByteArray taken;
    QByteArray line;
    int at = 0;
    int lineStart = 0; // just past the last line feed fed
    while (at < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        const QByteArray piece = stream.mid(at, 1 + int((seed >> 16) % 17u));
        framer.append(piece);
        if (piece.contains('\n'))
            lineStart = at + piece.lastIndexOf('\n') + 1;
        at += piece.size();
        while (framer.takeLine(&line)) {
            CHECK(line.endsWith('\n') && line.indexOf('\n') == line.size() - 1);
            taken += line;
            handle(line);
        }
        // Everything up to the last line feed fed so far has been taken.
        const int partial = at - lineStart;
        CHECK(taken.size() == lineStart);
        CHECK(framer.pendingSize() == partial);
        CHECK(framer.overflowed() == (partial > limit));
    }
    CHECK(taken == stream.left(taken.size()));

    // The same stream in one piece gives the same lines.
    LineFramer whole(limit);
    whole.append(stream);
    QByteArray again;
    while (whole.takeLine(&line))
        again += line;
    CHECK(again == taken);
    return 0;
}
