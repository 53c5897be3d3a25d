// The records of one .tlog file as a table of three columns (time, type,
// value), and the sort and type-filter proxy in front of it.
#pragma once

#include "tracescope/monitor_event.h"
#include "tracescope/trace_parser.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <bitset>
#include <memory>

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

    void loadFile(const QString &path);
    void appendEvent(const MonitorEvent &event);
    // The names of the types seen, each name once.
    QStringList typeNames() const;

    // Direct access for the proxy, which handles every row.
    const MonitorEvent &event(int row) const { return m_records.at(row); }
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
    // Every row in ascending order of `column` (file order breaking ties).
    QVector<int> sortedRows(int column) const;
    // Whether every row has its key for `column` under the current table.
    bool hasSortKeys(int column) const;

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

public slots:
    void updateParser();

private:
    QString valueText(int row) const;
    bool sortsBeforeByKeys(int a, int b, int column) const;
    void dropKeys();

    QVector<MonitorEvent> m_records; // file order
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
    TraceParser *m_parser;
};

// Over a MonitorEventModel the proxy keeps its own row list: the model's
// presorted order, filtered. A change of the filter then filters that order
// again instead of sorting a million rows anew. Over any other model it is
// the plain sort and filter proxy.
class MonitorEventFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit MonitorEventFilterModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *model) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void setTypeFilter(const QString &text);
    QString typeFilter() const { return m_filter; }

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QItemSelection mapSelectionToSource(const QItemSelection &selection) const override;
    QItemSelection mapSelectionFromSource(const QItemSelection &selection) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    QModelIndex sibling(int row, int column, const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    void fetchMore(const QModelIndex &parent) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QModelIndex buddy(const QModelIndex &index) const override;
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits = 1,
        Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;
    QSize span(const QModelIndex &index) const override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void refreshAcceptedTypes();
    void makeAcceptedTypes(std::bitset<65536> *accepted) const;

    // The own row list over a MonitorEventModel.
    bool ownsRows() const { return m_events && sourceModel() == m_events.data(); }
    void ensureRows() const;
    // m_shownAt anew from m_rows, for `sourceRows` source rows.
    void indexShownRows(int sourceRows) const;
    void relayout();
    bool showsBefore(int sourceA, int sourceB) const;
    void sourceAboutToBeReset();
    void sourceReset();
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);

    QString m_filter;
    QPointer<MonitorEventModel> m_events;
    // The type codes whose name equals the filter text, so that filtering
    // a row compares codes rather than formatting its type name.
    std::bitset<65536> m_accepted;

    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    mutable QVector<int> m_rows; // source row of each shown row
    mutable QVector<int> m_shownAt; // shown row of each source row, or -1
    mutable bool m_stale = true;
};
