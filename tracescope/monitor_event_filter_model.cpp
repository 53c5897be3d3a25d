/*
 * Sorts and filters a flat source model by keeping two lists: m_rows gives the source row of each
 * shown row, and m_shownAt gives the way back, with -1 for a hidden row. Both are built on demand
 * by ensureRows() once m_stale is set, so methods that read them call it first. A new sort or
 * filter rebuilds them through relayout(), while inserted and removed source rows are patched in.
 * In background mode a sort that lacks its keys is remembered as pending and repeated when the
 * source reports them ready. A source that is not a MonitorEventModel leaves m_events null and is
 * read through its data roles instead.
 */
#include "tracescope/monitor_event_filter_model.h"

#include "tracescope/monitor_event_model.h"
#include "tracescope/trace_parser.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

MonitorEventFilterModel::MonitorEventFilterModel(QObject *parent)
    : QAbstractProxyModel(parent)
{
}

void MonitorEventFilterModel::setSourceModel(QAbstractItemModel *model)
{
    beginResetModel();
    // Must come before the base class call below, after which sourceModel() is already the new
    // model. A connection left over would let the old model's signals alter rows that belong to
    // the new one.
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    m_events = qobject_cast<MonitorEventModel *>(model);
    m_rows.clear();
    m_shownAt.clear();
    m_stale = true;
    QAbstractProxyModel::setSourceModel(model);
    if (model) {
        // The source is a flat list whose rows never move.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &MonitorEventFilterModel::sourceAboutToBeReset);
        connect(model, &QAbstractItemModel::modelReset, this, &MonitorEventFilterModel::sourceReset);
        connect(model, &QAbstractItemModel::rowsInserted, this, &MonitorEventFilterModel::sourceRowsInserted);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            &MonitorEventFilterModel::sourceRowsAboutToBeRemoved);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &MonitorEventFilterModel::sourceRowsRemoved);
        connect(model, &QAbstractItemModel::dataChanged, this, &MonitorEventFilterModel::sourceDataChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &MonitorEventFilterModel::relayout);
        connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    }
    if (m_events) {
        connect(m_events, &MonitorEventModel::typesChanged, this, &MonitorEventFilterModel::refreshAcceptedTypes);
        connect(m_events, &MonitorEventModel::sortKeysReady, this, &MonitorEventFilterModel::sortKeysReady);
    }
    // A sort still waiting for the old model's keys is forgotten.
    setPending(-1, Qt::AscendingOrder);
    endResetModel();
}

// Returns every source row in ascending order, unfiltered; ensureRows() does the filtering and the
// reversal. Column 0 of a MonitorEventModel is plain file order, as is having no sort column, so
// neither needs keys.
QVector<int> MonitorEventFilterModel::orderedRows() const
{
    const int column = sortColumn();
    if (m_events && column > 0) {
        // While new keys are made off the GUI thread, the rows keep the
        // order of the keys there were rather than have keys made here.
        if (m_background && isSorting() && !m_events->hasSortKeys(column)) {
            // The kept order is usable only if it covers every source row; with any other length
            // the normal call below is made.
            const QVector<int> kept = m_events->sortedRows(column, true);
            if (kept.size() == m_events->rowCount())
                return kept;
        }
        return m_events->sortedRows(column);
    }
    QVector<int> rows(sourceModel() ? sourceModel()->rowCount() : 0);
    std::iota(rows.begin(), rows.end(), 0);
    if (!m_events && column >= 0) {
        QAbstractItemModel *source = sourceModel();
        std::stable_sort(rows.begin(), rows.end(),
            [&](int a, int b) { return lessThan(source->index(a, column), source->index(b, column)); });
    }
    return rows;
}

void MonitorEventFilterModel::ensureRows() const
{
    if (!m_stale)
        return;
    // Cleared before the build, so that a nested call returns at once instead of recursing.
    m_stale = false;
    m_rows = orderedRows();
    if (!m_filter.isEmpty()) {
        // The records are tested in file order, which reads them in one
        // sweep; the sorted rows then look up one bit each.
        const int n = sourceModel()->rowCount();
        std::vector<bool> accepted(static_cast<size_t>(n));
        const QModelIndex root;
        for (int row = 0; row < n; ++row)
            accepted[static_cast<size_t>(row)] = filterAcceptsRow(row, root);
        // Compacts in place: kept never passes k, so no entry is overwritten before it is read.
        // With m_rows {3, 0, 2, 1} and source rows 0 and 2 accepted, it becomes {0, 2}.
        int kept = 0;
        for (int k = 0; k < m_rows.size(); ++k) {
            if (accepted[static_cast<size_t>(m_rows.at(k))])
                m_rows[kept++] = m_rows.at(k);
        }
        m_rows.resize(kept);
    }
    // Descending is the exact reverse, ties included.
    if (sortColumn() >= 0 && m_sortOrder == Qt::DescendingOrder)
        std::reverse(m_rows.begin(), m_rows.end());
    m_rows.squeeze();
    indexShownRows(sourceModel() ? sourceModel()->rowCount() : 0);
}

// Rebuilds the way back from m_rows. With m_rows {4, 1} and five source rows, m_shownAt becomes
// {-1, 1, -1, -1, 0}. sourceRows must be greater than every entry of m_rows, or the write runs
// past the end.
void MonitorEventFilterModel::indexShownRows(int sourceRows) const
{
    m_shownAt.fill(-1, sourceRows);
    for (int k = 0; k < m_rows.size(); ++k)
        m_shownAt[m_rows.at(k)] = k;
}

// Rebuilds the rows as a layout change rather than a reset, so persistent indexes, such as a
// view's selection and current row, follow their records to the new places.
void MonitorEventFilterModel::relayout()
{
    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QVector<QPair<int, int>> sources; // source row and column
    sources.reserve(before.size());
    // The indexes are translated while the old m_rows still stands. Once it is rebuilt, the same
    // shown row number may mean another record.
    for (const QModelIndex &index : before) {
        const QModelIndex source = mapToSource(index);
        sources.append({ source.isValid() ? source.row() : -1, index.column() });
    }
    m_stale = true;
    ensureRows();
    QModelIndexList after;
    after.reserve(before.size());
    // `after` must match `before` entry by entry, so an index whose record is now filtered out
    // gets an invalid index instead of being left out.
    for (const auto &source : qAsConst(sources)) {
        const int shown = source.first >= 0 && source.first < m_shownAt.size() ? m_shownAt.at(source.first) : -1;
        after.append(shown >= 0 ? createIndex(shown, source.second) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
}

// The order of m_rows as a comparison of two source rows, for finding where an inserted row
// belongs. It has to agree with what ensureRows() builds.
bool MonitorEventFilterModel::showsBefore(int sourceA, int sourceB) const
{
    const int column = sortColumn();
    if (column < 0)
        return sourceA < sourceB;
    // Swapping the rows, not negating the result, puts ties in reverse too. If source rows 3 and 7
    // of another model have equal keys, showsBefore(7, 3) asks whether 3 is less than 7, so 7 is
    // shown first.
    if (m_sortOrder == Qt::DescendingOrder)
        std::swap(sourceA, sourceB);
    if (m_events)
        return m_events->sortsBefore(sourceA, sourceB, column);
    return lessThan(sourceModel()->index(sourceA, column), sourceModel()->index(sourceB, column));
}

void MonitorEventFilterModel::sourceAboutToBeReset() { beginResetModel(); }

// Ends the reset begun in sourceAboutToBeReset(). A pending sort is dropped, but the sort column
// and the filter stay and apply to the new contents.
void MonitorEventFilterModel::sourceReset()
{
    setPending(-1, Qt::AscendingOrder);
    m_rows.clear();
    m_shownAt.clear();
    m_stale = true;
    endResetModel();
}

void MonitorEventFilterModel::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    // With stale rows there is nothing to patch: the next ensureRows() reads the source as it then
    // is.
    if (parent.isValid() || m_stale)
        return;
    const int count = last - first + 1;
    // Stored numbers move up before any comparison, because the source already uses the new ones.
    // If rows 2 to 3 are inserted, a stored 2 becomes 4.
    for (int &row : m_rows) {
        if (row >= first)
            row += count;
    }
    // Each new row goes where the order puts it, with the proxy's own
    // insert notifications.
    for (int row = first; row <= last; ++row) {
        if (!m_filter.isEmpty() && !filterAcceptsRow(row, QModelIndex()))
            continue;
        const auto at
            = std::lower_bound(m_rows.begin(), m_rows.end(), row, [this](int a, int b) { return showsBefore(a, b); });
        const int shown = static_cast<int>(at - m_rows.begin());
        beginInsertRows(QModelIndex(), shown, shown);
        m_rows.insert(shown, row);
        endInsertRows();
    }
    indexShownRows(sourceModel()->rowCount());
}

// First half of a removal, while the records still exist and the source keeps its old numbering.
// It only takes rows out; sourceRowsRemoved() renumbers those that remain.
void MonitorEventFilterModel::sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || m_stale)
        return;
    // Runs of shown rows whose records go, from the end so that the rows
    // before a run keep their numbers.
    int k = m_rows.size() - 1;
    while (k >= 0) {
        if (m_rows.at(k) < first || m_rows.at(k) > last) {
            --k;
            continue;
        }
        // Widens the run towards the front, so that neighbours go in one notification. With m_rows
        // {5, 2, 3, 9} and source rows 2 to 3 going, start is 1 and k is 2, which leaves {5, 9}.
        int start = k;
        while (start > 0 && m_rows.at(start - 1) >= first && m_rows.at(start - 1) <= last)
            --start;
        beginRemoveRows(QModelIndex(), start, k);
        m_rows.remove(start, k - start + 1);
        endRemoveRows();
        k = start - 1;
    }
    // The old size is kept, since the remaining entries still hold old source numbers.
    indexShownRows(m_shownAt.size());
}

void MonitorEventFilterModel::sourceRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || m_stale)
        return;
    // Closes the gap: after source rows 2 to 3 are gone, {5, 9} becomes {3, 7}.
    const int count = last - first + 1;
    for (int &row : m_rows) {
        if (row > last)
            row -= count;
    }
    indexShownRows(sourceModel()->rowCount());
}

void MonitorEventFilterModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_stale || !topLeft.isValid() || !bottomRight.isValid())
        return;
    // New texts may move rows when the view is sorted by them; the records
    // of another model may also pass the filter differently.
    const int column = sortColumn();
    // Rows can move only if the changed columns include the sort column, and column 0 of a
    // MonitorEventModel is file order, which new data cannot change. For other models the filter
    // reads its record from column 0, so a change there may show or hide rows.
    if ((column >= 0 && (!m_events || column > 0) && topLeft.column() <= column && column <= bottomRight.column())
        || (!m_events && !m_filter.isEmpty() && topLeft.column() == 0)) {
        if (m_background && m_events && !m_events->hasSortKeys(column)) {
            // New keys off the GUI thread; the rows stay as they are until then.
            if (!isSorting())
                sort(column, m_sortOrder);
            // The new texts are announced at once, even though the rows get their new order only
            // later.
            if (!m_rows.isEmpty())
                emit dataChanged(
                    createIndex(0, topLeft.column()), createIndex(m_rows.size() - 1, bottomRight.column()));
            return;
        }
        relayout();
        return;
    }
    if (m_rows.isEmpty())
        return;
    if (topLeft.row() == bottomRight.row()) {
        // The default of -1 also covers a row beyond the table, which is then treated as hidden.
        const int shown = m_shownAt.value(topLeft.row(), -1);
        if (shown >= 0)
            emit dataChanged(createIndex(shown, topLeft.column()), createIndex(shown, bottomRight.column()));
        return;
    }
    // Neighbouring source rows can lie anywhere among the shown ones, so the whole shown range is
    // announced rather than searching for each.
    emit dataChanged(createIndex(0, topLeft.column()), createIndex(m_rows.size() - 1, bottomRight.column()));
}

// Applies the sort at once, or puts it off until its keys exist. The second case returns before
// m_sortColumn and m_sortOrder change, so the old order stays valid in the meantime.
void MonitorEventFilterModel::sort(int column, Qt::SortOrder order)
{
    if (m_events && column > 0 && column <= 2) {
        if (m_background && !m_events->hasSortKeys(column)) {
            // The rows keep their order until the keys are there.
            setPending(column, order);
            m_events->requestSortKeys(column);
            return;
        }
        m_events->prepareSort(column);
    }
    // This sort replaces the one that was waiting, so the keys being made for that one are no
    // longer needed.
    if (m_events && m_pendingColumn >= 0)
        m_events->stopSortKeys();
    // Cleared before relayout(), because orderedRows() looks at isSorting() when it decides
    // whether to settle for older keys.
    setPending(-1, order);
    m_sortColumn = column;
    m_sortOrder = order;
    relayout();
    MonitorEventModel::releaseScratchMemory();
}

// Repeats the waiting sort, which now finds its keys and goes through. Keys for a column that is
// no longer waited for are ignored.
void MonitorEventFilterModel::sortKeysReady(int column)
{
    if (column == m_pendingColumn)
        sort(column, m_pendingOrder);
}

void MonitorEventFilterModel::setPending(int column, Qt::SortOrder order)
{
    const bool was = isSorting();
    m_pendingColumn = column;
    m_pendingOrder = order;
    // Signals only the change between idle and waiting; going from one waiting column to another
    // is silent.
    if (was != isSorting())
        emit sortingChanged(isSorting());
}

QModelIndex MonitorEventFilterModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || !sourceModel())
        return QModelIndex();
    ensureRows();
    // An index from before the rows shrank may point past the end.
    if (proxyIndex.row() >= m_rows.size())
        return QModelIndex();
    return sourceModel()->index(m_rows.at(proxyIndex.row()), proxyIndex.column());
}

QModelIndex MonitorEventFilterModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return QModelIndex();
    ensureRows();
    const int shown = m_shownAt.value(sourceIndex.row(), -1);
    return shown >= 0 ? createIndex(shown, sourceIndex.column()) : QModelIndex();
}

QModelIndex MonitorEventFilterModel::index(int row, int column, const QModelIndex &parent) const
{
    ensureRows();
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex MonitorEventFilterModel::parent(const QModelIndex &) const { return QModelIndex(); }

// The first call after the rows went stale pays for the whole sort and filter pass.
int MonitorEventFilterModel::rowCount(const QModelIndex &parent) const
{
    ensureRows();
    return parent.isValid() ? 0 : m_rows.size();
}

int MonitorEventFilterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool MonitorEventFilterModel::hasChildren(const QModelIndex &parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

QVariant MonitorEventFilterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!sourceModel())
        return QVariant();
    // Vertical headers are looked up by source row, so each record keeps its own header wherever
    // it is shown. Columns are not rearranged, so horizontal sections pass through unchanged.
    if (orientation == Qt::Vertical) {
        ensureRows();
        return section >= 0 && section < m_rows.size()
            ? sourceModel()->headerData(m_rows.at(section), orientation, role)
            : QVariant();
    }
    return sourceModel()->headerData(section, orientation, role);
}

bool MonitorEventFilterModel::removeRows(int row, int count, const QModelIndex &parent)
{
    ensureRows();
    if (!sourceModel() || parent.isValid() || row < 0 || count <= 0 || row + count > m_rows.size())
        return false;
    // Shown rows need not be neighbours in the source: each goes on its own,
    // the last in the source first so that the others keep their numbers.
    QVector<int> rows = m_rows.mid(row, count);
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int source : qAsConst(rows))
        sourceModel()->removeRows(source, 1);
    return true;
}

// Turns the filter text into the set of type codes with exactly that name, so that testing a
// record takes one bit lookup and no string comparison. Several codes may share a name. An empty
// filter gives an empty set, which filterAcceptsRow() does not consult.
void MonitorEventFilterModel::makeAcceptedTypes(std::bitset<65536> *accepted) const
{
    accepted->reset();
    if (m_filter.isEmpty())
        return;
    const QByteArray wanted = m_filter.toLatin1();
    // Characters outside Latin-1 do not survive the conversion, so comparing the text converted
    // back reveals them.
    if (QString::fromLatin1(wanted) != m_filter)
        return; // no type name holds characters beyond Latin-1
    TraceParser *parser = TraceParser::instance();
    for (int t = 0; t < 65536; ++t) {
        if (parser->typeNameLatin1(static_cast<quint16>(t)) == wanted)
            accepted->set(t);
    }
}

void MonitorEventFilterModel::setTypeFilter(const QString &text)
{
    m_filter = text;
    // The set must be ready before relayout(), which tests every record against it.
    makeAcceptedTypes(&m_accepted);
    // A full rebuild: refiltering row by row inserts the rows that come
    // back one run at a time, which takes minutes on a large file with
    // interleaved types.
    relayout();
    MonitorEventModel::releaseScratchMemory();
}

void MonitorEventFilterModel::refreshAcceptedTypes()
{
    // Type names change with the parser table; the filter keeps its text, so
    // the set of codes it stands for may change.
    std::bitset<65536> accepted;
    makeAcceptedTypes(&accepted);
    // A change of names that leaves the set as it was costs no rebuild.
    if (accepted != m_accepted) {
        m_accepted = accepted;
        relayout();
    }
}

bool MonitorEventFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_filter.isEmpty())
        return true;
    if (m_events && !sourceParent.isValid() && sourceRow >= 0 && sourceRow < m_events->rowCount())
        return m_accepted.test(m_events->event(sourceRow).type());
    // Other models must supply the record through RecordRole in column 0; a row without one is
    // hidden while a filter is set.
    const QVariant record = sourceModel()->index(sourceRow, 0, sourceParent).data(MonitorEventModel::RecordRole);
    if (!record.canConvert<MonitorEvent>())
        return false;
    return record.value<MonitorEvent>().typeName() == m_filter;
}

bool MonitorEventFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (m_events && left.model() == m_events && right.model() == m_events && left.column() == right.column())
        return m_events->sortsBefore(left.row(), right.row(), left.column());
    const QVariant a = left.data(MonitorEventModel::SortKeyRole);
    const QVariant b = right.data(MonitorEventModel::SortKeyRole);
    // Signed and unsigned integers of either width count as one kind, so that a mixed pair is
    // compared by number and not as text.
    auto isInteger = [](const QVariant &v) {
        switch (v.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return true;
        default:
            return false;
        }
    };
    int c = 0;
    if (isInteger(a) && isInteger(b)) {
        c = a.toLongLong() < b.toLongLong() ? -1 : a.toLongLong() > b.toLongLong() ? 1 : 0;
    } else if (a.userType() == QMetaType::QDateTime && b.userType() == QMetaType::QDateTime) {
        c = a.toDateTime() < b.toDateTime() ? -1 : a.toDateTime() > b.toDateTime() ? 1 : 0;
    } else {
        // Everything else, mixed kinds included, is compared as text, where "10" comes before "9".
        c = a.toString().compare(b.toString());
    }
    return c != 0 ? c < 0 : left.row() < right.row(); // equal keys keep source order
}
