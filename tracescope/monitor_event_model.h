// The records of one .tlog file as a table of three columns (time, type,
// value), with the sort keys that its proxy orders them by.
#pragma once

#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser.h"

#include <QAbstractListModel>
#include <QStringList>

#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <thread>

class MonitorEventModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        SortKeyRole = 48,
        RecordRole = 49,
    };

    explicit MonitorEventModel(QObject *parent = nullptr);
    ~MonitorEventModel() override;

    // False when the file cannot be read or holds more records than the
    // limit (the table is then empty); errorString() says why.
    bool loadFile(const QString &path);
    QString errorString() const { return m_errorString; }
    // The most records a file may hold, at most tlogRecordLimit().
    void setRecordLimit(qint64 records);
    qint64 recordLimit() const { return m_recordLimit; }
    void appendEvent(const MonitorEvent &event);
    // The names of the types seen, each name once.
    QStringList typeNames() const;

    // Direct access for the proxy, which handles every row. QObject's
    // event handler stays reachable beside it.
    const MonitorEvent &event(int row) const { return m_records.at(row); }
    using QAbstractListModel::event;
    // Whether row `a` sorts before row `b` by `column` (the role 48 order,
    // file order breaking ties), from keys made once per column and parser
    // table; prepareSort makes them ahead of a sort.
    bool sortsBefore(int a, int b, int column) const
    {
        // Comparisons of rows that both have keys are settled here.
        if (column == 0)
            return a < b;
        const SortOrder &order = m_order;
        if (order.valid && order.column == column && order.generation == m_parser->generation()
            && a < order.position.size() && b < order.position.size())
            return order.position.at(a) < order.position.at(b);
        return sortsBeforeByKeys(a, b, column);
    }
    void prepareSort(int column) const { makeOrder(column); }
    // Makes the keys of `column` off the GUI thread, on all cores;
    // sortKeysReady(column) follows. A request for another column
    // supersedes one that runs.
    void requestSortKeys(int column);
    void stopSortKeys();
    // Every row in ascending order of `column` (file order breaking ties).
    // With `keptKeys`, in the order of the keys kept for `column` even when
    // a newer parser table has made them stale, and empty when there are
    // none for every row: nothing is made.
    QVector<int> sortedRows(int column, bool keptKeys = false) const;
    // Whether every row has its key for `column` under the current table.
    bool hasSortKeys(int column) const;
    // Hands the scratch memory of a large sort back to the system.
    static void releaseScratchMemory();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void typesChanged();
    void sortKeysReady(int column);

public slots:
    void updateParser();

private slots:
    // Takes the keys of the build that has ended (posted by it).
    void takeSortKeys();

private:
    QString valueText(int row) const;
    bool sortsBeforeByKeys(int a, int b, int column) const;
    void dropKeys();

    QVector<MonitorEvent> m_records; // file order
    qint64 m_recordLimit = tlogRecordLimit();
    QString m_errorString;
    std::bitset<65536> m_types; // types seen

    // Column 2 texts of recently drawn rows, one slot per row modulo the size.
    struct CachedText
    {
        int row = -1;
        quint32 generation = 0;
        QString text;
    };
    mutable QVector<CachedText> m_textCache;

    // Sort keys: per column, the position of each row in ascending order
    // of the column's key with file order breaking ties, so that the proxy
    // compares two rows by one number each. Rows appended later have none
    // and are compared by their keys, which agrees with the positions.
    struct SortOrder
    {
        QVector<quint32> position; // by row
        int column = -1;
        bool valid = false;
        quint32 generation = 0;
    };
    // Only the column sorted by keeps its positions (column 0 needs none:
    // its key is the row), which bounds the memory per record.
    mutable SortOrder m_order;
    QByteArray valueKey(int row) const;
    QByteArray typeKey(int row) const;
    void makeOrder(int column) const;
    void resumeSortKeys(quint64 id, int column);
    TraceParser *m_parser;
    quint64 m_rowsVersion = 0; // changes whenever rows come or go

    // The keys being made off the GUI thread, and what the build hands back.
    struct SortKeyResult
    {
        std::mutex mutex;
        bool done = false;
        QVector<quint32> position;
    };
    struct SortKeyBuild
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<SortKeyResult> result;
        int column = -1;
        quint32 generation = 0; // of the parser table the keys are made under
        quint64 rows = 0; // the rows version they are made for
        quint64 id = 0; // changes whenever a build ends or is stopped
    };
    SortKeyBuild m_build;
};
