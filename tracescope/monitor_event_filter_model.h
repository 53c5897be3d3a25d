// The sort and type-filter proxy in front of the event model: the view's
// rows as one vector of source rows, as a packet list keeps its visible rows.
#pragma once

#include <QAbstractProxyModel>
#include <QPointer>
#include <QVector>

#include <bitset>

class MonitorEventModel;

// Over a MonitorEventModel the rows are the model's presorted order,
// filtered: a change of the filter filters that order again instead of
// sorting a million rows anew. Over any other flat model the rows are
// sorted by their role 48 values and filtered by their records.
class MonitorEventFilterModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit MonitorEventFilterModel(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *model) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Whether sort() over a MonitorEventModel returns at once and shows the
    // new order once its keys are made off the GUI thread (off: sort()
    // returns with the rows in order). A sort asked for while one is made
    // supersedes it.
    void setSortInBackground(bool on) { m_background = on; }
    // True while a sort asked for waits for its keys.
    bool isSorting() const { return m_pendingColumn >= 0; }
    void setTypeFilter(const QString &text);
    QString typeFilter() const { return m_filter; }

    QModelIndex mapToSource(const QModelIndex &proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex &sourceIndex) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

signals:
    void sortingChanged(bool sorting);

protected:
    // Role 48 order of two source indexes, source order breaking ties.
    virtual bool lessThan(const QModelIndex &left, const QModelIndex &right) const;
    virtual bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const;

private:
    void refreshAcceptedTypes();
    void makeAcceptedTypes(std::bitset<65536> *accepted) const;

    void ensureRows() const;
    // The rows in the order of the sort column, before filtering.
    QVector<int> orderedRows() const;
    // m_shownAt anew from m_rows, for `sourceRows` source rows.
    void indexShownRows(int sourceRows) const;
    void relayout();
    bool showsBefore(int sourceA, int sourceB) const;
    int sortColumn() const { return m_sortColumn > 2 ? -1 : m_sortColumn; }
    void sourceAboutToBeReset();
    void sourceReset();
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);
    void sourceRowsRemoved(const QModelIndex &parent, int first, int last);
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight);
    void sortKeysReady(int column);
    void setPending(int column, Qt::SortOrder order);

    QString m_filter;
    QPointer<MonitorEventModel> m_events; // the source, when it is one
    // The type codes whose name equals the filter text, so that filtering
    // a row compares codes rather than formatting its type name.
    std::bitset<65536> m_accepted;

    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    mutable QVector<int> m_rows; // source row of each shown row
    mutable QVector<int> m_shownAt; // shown row of each source row, or -1
    mutable bool m_stale = true;

    bool m_background = false;
    int m_pendingColumn = -1; // the sort waiting for its keys
    Qt::SortOrder m_pendingOrder = Qt::AscendingOrder;
};
