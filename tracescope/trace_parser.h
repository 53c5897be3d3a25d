// The parser-info table and the event formatter: one object for the whole
// program, through which every text shown for an event record passes.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class TraceParserPrivate;

// The names and texts of records under the table as it was when this was
// made: a read-only copy (shared, not duplicated) that any thread may use
// while the parser loads a new table.
class EventTexts
{
public:
    QByteArray typeName(quint16 type) const;
    QByteArray eventText(quint16 type, const uchar *data, int length) const;

private:
    std::shared_ptr<const TraceParserPrivate> d;
    friend class TraceParser;
};

class TraceParser : public QObject
{
    Q_OBJECT

public:
    // The single parser, created on first use with the application as parent.
    static TraceParser *instance();
    ~TraceParser() override;

    // Replaces the table by the file's contents; false when the file cannot
    // be opened (the table is then empty and `updated` is not emitted).
    bool load(const QString &fileName);
    // The same from a table held in memory (always succeeds).
    void loadData(const QByteArray &table);

    bool isKnownType(quint16 type) const;
    QString typeName(quint16 type) const;
    QString formatOf(quint16 type) const; // null when the type has none
    QString codeName(quint16 value) const;
    QString longCodeName(quint32 value) const;
    QString pairText(const QString &text, const QString &prefix) const;
    QString eventText(quint16 type, const uchar *data, int length) const;

    // Latin-1 forms of the above for callers that handle many records.
    QByteArray typeNameLatin1(quint16 type) const;
    QByteArray eventTextLatin1(quint16 type, const uchar *data, int length) const;
    // The same for use off the GUI thread.
    EventTexts texts() const;

    // Counts every change of the table, so that texts and sort keys kept
    // elsewhere can tell that they are stale.
    quint32 generation() const { return m_generation; }

signals:
    void updated();

private:
    explicit TraceParser(QObject *parent);
    // Replaced, never changed, by a load: texts() hands out the old one.
    std::shared_ptr<TraceParserPrivate> d;
    quint32 m_generation = 0; // here, not in d: sorting asks for it per comparison
    friend class TraceParserPrivate;
};
