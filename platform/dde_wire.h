// The framed wire format of our DDE layer, as a codec without I/O so that
// it can be fuzzed: bytes in, messages or an error out.
//
// A frame is a 4-byte big-endian length of what follows, then one byte of
// message type, a 4-byte big-endian transaction id and a 2-byte count of
// fields, each field a 4-byte length and its bytes. Names (services,
// topics, items, formats) travel as UTF-8 text; data as it is.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zq::platform::dde_wire {

enum class Type : quint8 {
    // Client to server.
    Connect = 1, // service, topic
    WildConnect = 2, // service, topic (either may be empty)
    Request = 3, // item, format
    Poke = 4, // item, format, data
    Execute = 5, // command
    AdviseStart = 6, // item, format
    AdviseStop = 7, // item, format
    // Server to client.
    Ack = 0x81, // no fields
    Nack = 0x82, // no fields: not processed
    Data = 0x83, // data
    WildReply = 0x84, // service, topic, service, topic, ...
    AdviseData = 0x85, // topic, item, format, data (id 0)
};

// Longest frame either side accepts; a longer length is an error, not a wait.
constexpr int kMaxFrame = 1 << 20;
// Longest name (service, topic, item, format), as DDE string handles are.
constexpr int kMaxName = 255;

struct Message
{
    Type type = Type::Nack;
    quint32 id = 0;
    QList<QByteArray> fields;
};

// The frame of a message.
QByteArray encode(const Message &message);

// Cuts frames out of a byte stream. After an error the stream is lost:
// every later call reports it again.
class Decoder
{
public:
    enum class Result { NeedMore, Message, Error };

    void feed(const QByteArray &bytes) { m_buffer.append(bytes); }
    // The next whole message, NeedMore when the bytes so far end inside one.
    Result next(Message *message);
    QString errorString() const { return m_error; }
    // Bytes fed and not yet taken.
    int pending() const { return int(m_buffer.size()); }

private:
    Result fail(const QString &why);

    QByteArray m_buffer;
    QString m_error;
};

// The message's shape checks: known type, the field count of its type,
// names within kMaxName. False with *why set otherwise.
bool isWellFormed(const Message &message, QString *why);

} // namespace zq::platform::dde_wire
