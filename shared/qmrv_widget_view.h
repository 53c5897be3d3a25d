// Shows a flat item model as a form: one row of live widgets per model row in
// a grid. Editable cells get editors from the item delegate and write their
// value back when they lose the focus, other cells are painted by the
// delegate, checkable cells toggle on a click. Rows can carry action buttons
// at their start, and the view a bar of buttons below the rows; organize
// actions show only while the "+" toggle is on.
#pragma once

#include <QFrame>
#include <QModelIndex>

class QAbstractItemModel;
class QAction;
class QItemDelegate;
class QItemSelectionModel;
class QmrvWidgetViewPrivate;

class QmrvWidgetView : public QFrame
{
    Q_OBJECT
public:
    explicit QmrvWidgetView(QWidget *parent = nullptr);
    ~QmrvWidgetView() override;

    void setModel(QAbstractItemModel *model);
    QAbstractItemModel *model() const;
    QItemDelegate *itemDelegate() const;
    QItemSelectionModel *selectionModel() const;

    // A button for the action at the start of every row (from the next
    // rebuild); organizeOnly: shown only in organize mode.
    void addRowAction(QAction *action, bool organizeOnly = false);
    // A button for the action in the bar below the rows.
    void addViewAction(QAction *action, bool organizeOnly = false);
    // The checkable "+" action that switches organize mode.
    QAction *organizeAction();
    // The view column shows that model column (a missing one: empty cells).
    void mapColumn(int viewColumn, int modelColumn);

public Q_SLOTS:
    void scrollTo(const QModelIndex &index);
    void setCurrentIndex(const QModelIndex &index);
    void edit(const QModelIndex &index);

private:
    QmrvWidgetViewPrivate *d;
    friend class QmrvWidgetViewPrivate;
};
