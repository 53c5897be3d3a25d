// One zqsock protocol line as command word and named values.
//
// Lines look like: command key="value" key="value", values with backslash
// escapes (\\ \" \n \r). The parser is a copyable value; it travels in
// signals. A malformed line keeps its command and every pair before the fault.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

class QmrvParamStrParser
{
public:
    explicit QmrvParamStrParser(const QString &command = QString());

    // Parses a whole line (one trailing line feed is ignored); pairs are added
    // to those already held. Returns false when the line is malformed.
    bool parse(const QString &line);
    // What readPair found.
    enum PairResult {
        EndOfLine = 0,
        MalformedPair = 1, // no quoted value, or one without its closing quote
        PairRead = 2, // key and value hold the pair
    };
    // Reads the next pair at the read position.
    PairResult readPair(QString &key, QString &value);

    QString command() const { return m_command; }
    // The value of key; a null text when absent.
    QString value(const QString &key) const { return m_params.value(key); }
    const QHash<QString, QString> &params() const { return m_params; }
    void insert(const QString &key, const QString &value) { m_params.insert(key, value); }
    bool error() const { return m_error; }

    // The command and the pairs as one line, without a line feed.
    QString toString() const;
    // A value with the writer's escapes, for building lines by hand.
    static QString escape(const QString &value);

    // A dispatched line ("||field2|field3|line..."), given as received
    // (one trailing line feed is ignored). False when raw does not begin with
    // two bars. Missing fields come out empty.
    static bool splitDispatched(const QByteArray &raw, QmrvParamStrParser *parsed, QString *field2, QString *field3);

    bool operator==(const QmrvParamStrParser &o) const { return m_command == o.m_command && m_params == o.m_params; }

private:
    void skipBlanks();

    QHash<QString, QString> m_params;
    QString m_command;
    QString m_text;
    int m_length = 0;
    int m_position = 0;
    bool m_error = false;
};

Q_DECLARE_METATYPE(QmrvParamStrParser)
