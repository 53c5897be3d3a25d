// The model-view bridge and the column-fitting tree view.
#include "shared/qmrv_model_view_bridge.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVector>

// Stands between a view and its source model so that callers deal in source indexes only. What the
// view reports (selection, current index, double clicks) is mapped through the proxy, if there is
// one, before it is returned or emitted, and what callers set is mapped the other way. Copying
// collects source rows and turns them into text using the columns the header shows. View, source
// and proxy are held by guarded pointers and not owned, so methods test them before use. The tree
// view at the end works independently of the bridge.
class QmrvModelViewBridgePrivate
{
public:
    QPointer<QAbstractItemView> view;
    QPointer<QAbstractItemModel> source;
    QPointer<QSortFilterProxyModel> proxy;
    // When true, each selected cell counts by itself; when false, a selected row is represented by
    // its index in keyColumn.
    bool cellMode = false;
    int keyColumn = 0;
    int copyRole = Qt::DisplayRole;

    // Other views, such as a list, give null, and the columns are then copied in logical order.
    QHeaderView *header() const
    {
        if (auto *tree = qobject_cast<QTreeView *>(view.data()))
            return tree->header();
        if (auto *table = qobject_cast<QTableView *>(view.data()))
            return table->horizontalHeader();
        return nullptr;
    }

    QModelIndexList selectedRows(int column) const;
    // The visible columns of the header in visual order (all without one).
    QVector<int> copiedColumns() const;
    // Tab-separated lines of the rows of the count source indexes that
    // indexAt(i) gives.
    template <typename IndexAt> QString rowsText(int count, IndexAt indexAt) const;
};

// Works on the view's indexes and leaves mapping to the caller. With cells (2,0), (2,3) and (5,1)
// selected, column 0 yields (2,0) and (5,0); a row without a cell in the asked column is left out.
QModelIndexList QmrvModelViewBridgePrivate::selectedRows(int column) const
{
    if (!view || !view->selectionModel())
        return QModelIndexList();
    // A row counts once, however many of its cells are selected.
    QModelIndexList rows;
    // The set only answers whether a row was met before; the list keeps the order in which the
    // selection gave the rows.
    QSet<QModelIndex> seen;
    for (const QModelIndex &index : view->selectionModel()->selectedIndexes()) {
        const QModelIndex cell = index.sibling(index.row(), column);
        if (cell.isValid() && !seen.contains(cell)) {
            seen.insert(cell);
            rows.append(cell);
        }
    }
    return rows;
}

QVector<int> QmrvModelViewBridgePrivate::copiedColumns() const
{
    QVector<int> columns;
    if (!source)
        return columns;
    const QHeaderView *head = header();
    const int columnCount = source->columnCount();
    columns.reserve(columnCount);
    for (int j = 0; j < columnCount; ++j) {
        // With a header, j is a visual position: if it shows the columns as 2, 0, 1 and column 0
        // is hidden, the result is 2, 1.
        const int logical = head ? head->logicalIndex(j) : j;
        // The header gives -1 for a position it has no section for, as when it has fewer sections
        // than the source has columns.
        if (logical < 0 || (head && head->isSectionHidden(logical)))
            continue;
        columns.append(logical);
    }
    return columns;
}

// Two rows of two columns become "a\tb\nc\td\n": the last line ends with a line break too, and no
// rows give an empty string.
template <typename IndexAt> QString QmrvModelViewBridgePrivate::rowsText(int count, IndexAt indexAt) const
{
    const QVector<int> columns = copiedColumns();
    QString text;
    for (int i = 0; i < count; ++i) {
        const QModelIndex index = indexAt(i);
        const int row = index.row();
        for (int c = 0; c < columns.size(); ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            // The column numbers are applied to the source model, so indexAt() must deliver source
            // indexes. sibling() keeps the parent, so rows below a tree node work as well.
            text += index.sibling(row, columns.at(c)).data(copyRole).toString();
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// View and source must not be null. The view must already have its model, because the selection
// model connected here is the one of this moment and a later setModel() on the view brings
// another.
QmrvModelViewBridge::QmrvModelViewBridge(
    QAbstractItemView *view, QAbstractItemModel *source, QSortFilterProxyModel *proxy, QObject *parent)
    : QObject(parent)
    , d(new QmrvModelViewBridgePrivate)
{
    d->view = view;
    d->source = source;
    d->proxy = proxy;
    // A table starts by reporting cells, other views by reporting rows; setCellMode() can change
    // this.
    d->cellMode = qobject_cast<QTableView *>(view) != nullptr;
    if (view->selectionModel())
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QmrvModelViewBridge::selectionChangedSlot);
    connect(view, &QAbstractItemView::doubleClicked, this, &QmrvModelViewBridge::doubleClickedSlot);
    connect(source, &QAbstractItemModel::rowsRemoved, this, &QmrvModelViewBridge::selectionChangedSlot);
    // A reset drops the selection without a selectionChanged signal from the selection model, so
    // listeners would keep stale indexes without this connection.
    connect(source, &QAbstractItemModel::modelReset, this, &QmrvModelViewBridge::selectionChangedSlot);
}

QmrvModelViewBridge::~QmrvModelViewBridge() = default;

QmrvModelViewBridge *QmrvModelViewBridge::create(
    QTreeView *view, QAbstractItemModel *source, QSortFilterProxyModel *proxy, QObject *parent)
{
    view->setAllColumnsShowFocus(true);
    view->setSortingEnabled(true);
    // A proxy made here belongs to parent, not to the bridge.
    if (!proxy)
        proxy = new QSortFilterProxyModel(parent);
    // The order matters. The proxy connects to the source before the bridge does, so it has
    // handled a removal or reset by the time the bridge maps indexes; and the view gets its model
    // first, so that the constructor finds a selection model.
    proxy->setSourceModel(source);
    view->setModel(proxy);
    return new QmrvModelViewBridge(view, source, proxy, parent);
}

bool QmrvModelViewBridge::cellMode() const { return d->cellMode; }
// Takes effect at the next query; no signal is emitted for the change.
void QmrvModelViewBridge::setCellMode(bool cellMode) { d->cellMode = cellMode; }
int QmrvModelViewBridge::keyColumn() const { return d->keyColumn; }
void QmrvModelViewBridge::setKeyColumn(int column) { d->keyColumn = column; }
int QmrvModelViewBridge::copyRole() const { return d->copyRole; }
void QmrvModelViewBridge::setCopyRole(int role) { d->copyRole = role; }

// If sorting shows source row 7 at the top, view row 0 maps to source row 7. Without a proxy both
// sides share the same indexes.
QModelIndex QmrvModelViewBridge::mapToSource(const QModelIndex &index) const
{
    return d->proxy ? d->proxy->mapToSource(index) : index;
}

// Keeps order and length: an index that maps to nothing stays in the list as an invalid one.
QModelIndexList QmrvModelViewBridge::mapToSource(const QModelIndexList &indexes) const
{
    QModelIndexList result;
    result.reserve(indexes.size());
    for (const QModelIndex &index : indexes)
        result.append(mapToSource(index));
    return result;
}

QModelIndex QmrvModelViewBridge::mapFromSource(const QModelIndex &index) const
{
    // A source row that the proxy filters out has no place in the view and gives an invalid index.
    return d->proxy ? d->proxy->mapFromSource(index) : index;
}

QModelIndexList QmrvModelViewBridge::mapFromSource(const QModelIndexList &indexes) const
{
    QModelIndexList result;
    result.reserve(indexes.size());
    for (const QModelIndex &index : indexes)
        result.append(mapFromSource(index));
    return result;
}

QModelIndex QmrvModelViewBridge::currentIndex() const
{
    if (!d->view)
        return QModelIndex();
    const QModelIndex current = d->view->currentIndex();
    // In row mode the key column's cell is returned, whichever cell of the row is current.
    if (d->cellMode || !current.isValid())
        return mapToSource(current);
    return mapToSource(current.sibling(current.row(), d->keyColumn));
}

QModelIndexList QmrvModelViewBridge::selectedIndexes() const
{
    if (d->cellMode)
        return d->view && d->view->selectionModel() ? mapToSource(d->view->selectionModel()->selectedIndexes())
                                                    : QModelIndexList();
    // Row mode goes through selectedRows(), so a row with several selected cells appears once.
    return mapToSource(d->selectedRows(d->keyColumn));
}

// Lists the rows directly below the view's root in the order shown: rows filtered out are missing,
// and children of tree nodes are not visited.
QModelIndexList QmrvModelViewBridge::allIndexes(int column) const
{
    QModelIndexList result;
    if (!d->view || !d->view->model())
        return result;
    const QAbstractItemModel *model = d->view->model();
    const QModelIndex root = d->view->rootIndex();
    const int rows = model->rowCount(root);
    result.reserve(rows);
    for (int row = 0; row < rows; ++row)
        result.append(mapToSource(model->index(row, column, root)));
    return result;
}

// The action belongs to parent, but its connection ends with the bridge; triggering it later does
// nothing.
QAction *QmrvModelViewBridge::createCopyAction(QObject *parent)
{
    auto *action = new QAction(tr("Copy"), parent);
    connect(action, &QAction::triggered, this, &QmrvModelViewBridge::copySelectedRows);
    return action;
}

void QmrvModelViewBridge::setSelection(const QModelIndexList &indexes, QItemSelectionModel::SelectionFlags flags)
{
    // A view has no selection model until it has been given a model.
    if (!d->view || !d->view->selectionModel())
        return;
    QItemSelectionModel *selection = d->view->selectionModel();
    for (const QModelIndex &index : indexes)
        selection->select(mapFromSource(index), flags);
}

void QmrvModelViewBridge::setSelection(const QModelIndexList &indexes)
{
    setSelection(indexes, QItemSelectionModel::ClearAndSelect);
}

// Wraps the index in a list so that mapping and null checks stay in one place.
void QmrvModelViewBridge::setSelection(const QModelIndex &index, QItemSelectionModel::SelectionFlags flags)
{
    setSelection(QModelIndexList { index }, flags);
}

void QmrvModelViewBridge::setSelection(const QModelIndex &index)
{
    setSelection(QModelIndexList { index }, QItemSelectionModel::ClearAndSelect);
}

void QmrvModelViewBridge::setCurrentIndex(const QModelIndex &index, QAbstractItemView::ScrollHint scrollHint)
{
    if (!d->view)
        return;
    const QModelIndex viewIndex = mapFromSource(index);
    // Besides moving the cursor, this may change the selection, depending on the view's selection
    // mode.
    d->view->setCurrentIndex(viewIndex);
    d->view->scrollTo(viewIndex, scrollHint);
}

void QmrvModelViewBridge::setCurrentIndex(const QModelIndex &index)
{
    setCurrentIndex(index, QAbstractItemView::EnsureVisible);
}

void QmrvModelViewBridge::copySelectedRows()
{
    // Column 0 only identifies the row here; rowsText() chooses the columns to copy. With nothing
    // selected the text is empty and still replaces what the clipboard held.
    const QModelIndexList rows = mapToSource(d->selectedRows(0));
    QGuiApplication::clipboard()->setText(d->rowsText(rows.size(), [&rows](int i) { return rows.at(i); }));
}

// Row by row, without a list of every index first: this is the copy that
// meets big models.
void QmrvModelViewBridge::copyAllRows()
{
    const QAbstractItemModel *model = d->view ? d->view->model() : nullptr;
    // Without the source copiedColumns() is empty, and each row would be copied as a blank line.
    if (!model || !d->source)
        return;
    const QModelIndex root = d->view->rootIndex();
    QGuiApplication::clipboard()->setText(
        d->rowsText(model->rowCount(root), [&](int row) { return mapToSource(model->index(row, 0, root)); }));
}

// Ignores what the triggering signals carry and reads the selection afresh, so listeners get the
// whole selection and not the difference. The single-index signal carries the first entry, or an
// invalid index when nothing is selected.
void QmrvModelViewBridge::selectionChangedSlot()
{
    const QModelIndexList list = selectedIndexes();
    emit selectionChanged(list.isEmpty() ? QModelIndex() : list.first());
    emit selectionChanged(list);
    emit hasSelection(!list.isEmpty());
}

// Reports the cell that was clicked even in row mode, unlike currentIndex(), which moves to the
// key column.
void QmrvModelViewBridge::doubleClickedSlot(const QModelIndex &index) { emit doubleClicked(mapToSource(index)); }

QmrvTreeView::QmrvTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

// Fits the columns once per call; rows added later do not widen them until it is called again.
// Without a model there are no sections and nothing happens.
void QmrvTreeView::updateColumnWidth()
{
    const int sections = header()->count();
    for (int i = 0; i < sections; ++i)
        resizeColumnToContents(i);
}
