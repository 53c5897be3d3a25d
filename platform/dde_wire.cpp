/*
 * Turns messages into length-prefixed frames and cuts them back out of a byte stream. encode
 * writes what it is given without checking it, while next rebuilds a message from the front of the
 * buffer and passes it through isWellFormed before handing it out. One fed chunk may hold several
 * frames or part of one, so a receiver calls next until it stops returning messages. The shape
 * table is what both the field count and the name limit are checked against.
 */
#include "platform/dde_wire.h"

#include <QtEndian>

namespace zq::platform::dde_wire {

namespace {

constexpr int kHeader = 4 + 1 + 4 + 2; // length, type, id, field count

void appendU32(QByteArray *out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out->append(b, 4);
}

quint32 readU32(const char *p) { return qFromBigEndian<quint32>(p); }

// Fields of each type: names first (at most kMaxName bytes), then data.
struct Shape
{
    Type type;
    int fields; // -1: any even count of names
    int names;
};

// A type needs a row here to be accepted by isWellFormed. Fields past the name count are data,
// such as the third of Poke, and are bounded by the frame length alone.
constexpr Shape kShapes[] = {
    { Type::Connect, 2, 2 },
    { Type::WildConnect, 2, 2 },
    { Type::Request, 2, 2 },
    { Type::Poke, 3, 2 },
    { Type::Execute, 1, 0 },
    { Type::AdviseStart, 2, 2 },
    { Type::AdviseStop, 2, 2 },
    { Type::Ack, 0, 0 },
    { Type::Nack, 0, 0 },
    { Type::Data, 1, 0 },
    { Type::WildReply, -1, -1 },
    { Type::AdviseData, 4, 3 },
};

} // namespace

QByteArray encode(const Message &message)
{
    QByteArray out;
    appendU32(&out, 0); // length, filled below
    out.append(char(message.type));
    appendU32(&out, message.id);
    const quint16 count = quint16(message.fields.size());
    out.append(char(count >> 8));
    out.append(char(count & 0xff));
    for (const QByteArray &f : message.fields) {
        appendU32(&out, quint32(f.size()));
        out.append(f);
    }
    // The length leaves out its own 4 bytes: an Ack is 11 bytes in all and carries 7.
    qToBigEndian(quint32(out.size() - 4), out.data());
    return out;
}

bool isWellFormed(const Message &message, QString *why)
{
    for (const Shape &s : kShapes) {
        if (s.type != message.type)
            continue;
        const int count = int(message.fields.size());
        // Fixed types need their exact count. WildReply needs whole pairs, so 3 fields fail and 0
        // pass as a reply without any pairs.
        if (s.fields >= 0 ? count != s.fields : count % 2 != 0) {
            *why = QStringLiteral("message type %1 with %2 fields").arg(int(message.type)).arg(count);
            return false;
        }
        const int names = s.names >= 0 ? s.names : count;
        for (int i = 0; i < names; ++i) {
            if (message.fields.at(i).size() > kMaxName) {
                *why = QStringLiteral("a name of %1 bytes (at most %2)").arg(message.fields.at(i).size()).arg(kMaxName);
                return false;
            }
        }
        return true;
    }
    *why = QStringLiteral("unknown message type %1").arg(int(message.type));
    return false;
}

// No frame boundary can be found again after a bad frame, so the buffered bytes are dropped. The
// non-empty error text is what makes next refuse later calls.
Decoder::Result Decoder::fail(const QString &why)
{
    m_error = why;
    m_buffer.clear();
    return Result::Error;
}

Decoder::Result Decoder::next(Message *message)
{
    if (!m_error.isEmpty())
        return Result::Error;
    if (m_buffer.size() < 4)
        return Result::NeedMore;
    const quint32 length = readU32(m_buffer.constData());
    if (length < quint32(kHeader - 4))
        return fail(QStringLiteral("a frame of %1 bytes is too short").arg(length));
    // Tested before waiting for the body, so that a huge length is not buffered towards.
    if (length > quint32(kMaxFrame))
        return fail(QStringLiteral("a frame of %1 bytes is too long (at most %2)").arg(length).arg(kMaxFrame));
    if (quint32(m_buffer.size()) - 4 < length)
        return Result::NeedMore;
    const char *p = m_buffer.constData() + 4;
    const char *end = p + length;
    Message m;
    m.type = Type(quint8(*p));
    m.id = readU32(p + 1);
    const int count = (quint8(p[5]) << 8) | quint8(p[6]);
    p += 7;
    for (int i = 0; i < count; ++i) {
        if (end - p < 4)
            return fail(QStringLiteral("field %1 of %2 lies beyond its frame").arg(i + 1).arg(count));
        const quint32 size = readU32(p);
        p += 4;
        // Compares with what is left instead of advancing p first, since a size near 4 GiB would
        // carry the pointer out of the buffer.
        if (quint32(end - p) < size)
            return fail(QStringLiteral("field %1 of %2 lies beyond its frame").arg(i + 1).arg(count));
        m.fields.append(QByteArray(p, int(size)));
        p += size;
    }
    if (p != end)
        return fail(QStringLiteral("%1 bytes after the last field of a frame").arg(end - p));
    QString why;
    if (!isWellFormed(m, &why))
        return fail(why);
    // The fields are deep copies by now, so the frame they were read from can go.
    m_buffer.remove(0, int(length) + 4);
    *message = std::move(m);
    return Result::Message;
}

} // namespace zq::platform::dde_wire
