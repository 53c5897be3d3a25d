// QmrvModelViewBridge sits between an item view that shows a sorted (proxy)
// model and code that works on the source model: current index, selection
// and double clicks come out as source indexes, and rows are copied to the
// clipboard as tab-separated text. QmrvTreeView fits its columns to their
// contents.
#pragma once

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QModelIndex>
#include <QObject>
#include <QTreeView>

#include <memory>

class QAction;
class QSortFilterProxyModel;
class QmrvModelViewBridgePrivate;

class QmrvModelViewBridge : public QObject
{
    Q_OBJECT
public:
    // proxy may be null: the view then shows source itself. A table view
    // starts in cell mode, other views in row mode.
    QmrvModelViewBridge(
        QAbstractItemView *view, QAbstractItemModel *source, QSortFilterProxyModel *proxy, QObject *parent = nullptr);
    ~QmrvModelViewBridge() override;

    // Sets up view for sorting through proxy (a new one, child of parent,
    // when proxy is null) and returns a bridge on them.
    static QmrvModelViewBridge *create(
        QTreeView *view, QAbstractItemModel *source, QSortFilterProxyModel *proxy = nullptr, QObject *parent = nullptr);

    bool cellMode() const;
    void setCellMode(bool cellMode);
    // Row mode represents a row by its index in this column.
    int keyColumn() const;
    void setKeyColumn(int column);
    // The item data role the copies read.
    int copyRole() const;
    void setCopyRole(int role);

    QModelIndex mapToSource(const QModelIndex &index) const;
    QModelIndexList mapToSource(const QModelIndexList &indexes) const;
    QModelIndex mapFromSource(const QModelIndex &index) const;
    QModelIndexList mapFromSource(const QModelIndexList &indexes) const;

    QModelIndex currentIndex() const;
    QModelIndexList selectedIndexes() const;
    // Every row of the view's model in column, in the view's row order.
    QModelIndexList allIndexes(int column) const;

    // "Copy", running copySelectedRows().
    QAction *createCopyAction(QObject *parent);

Q_SIGNALS:
    void selectionChanged(const QModelIndexList &selectedIndexes);
    void selectionChanged(const QModelIndex &selectedIndex);
    void doubleClicked(const QModelIndex &clickedIndex);
    void hasSelection(bool hasSelection);

public Q_SLOTS:
    // Hands each index to the selection model by itself, so flags that clear
    // leave only the last one selected.
    void setSelection(const QModelIndexList &indexes, QItemSelectionModel::SelectionFlags flags);
    void setSelection(const QModelIndexList &indexes);
    void setSelection(const QModelIndex &index, QItemSelectionModel::SelectionFlags flags);
    void setSelection(const QModelIndex &index);
    void setCurrentIndex(const QModelIndex &index, QAbstractItemView::ScrollHint scrollHint);
    void setCurrentIndex(const QModelIndex &index);
    void copySelectedRows();
    void copyAllRows();

private Q_SLOTS:
    void selectionChangedSlot();
    void doubleClickedSlot(const QModelIndex &index);

private:
    std::unique_ptr<QmrvModelViewBridgePrivate> d;
};

class QmrvTreeView : public QTreeView
{
    Q_OBJECT
public:
    explicit QmrvTreeView(QWidget *parent = nullptr);

private Q_SLOTS:
    void updateColumnWidth();
};
