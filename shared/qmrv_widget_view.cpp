/*
 * Shows a model as a grid of real widgets: a row's action buttons first, then an editor for each
 * cell that can be edited and a painted widget for the rest. Widgets carry their row and column as
 * properties, from which eventFilter() finds the model index when an editor loses the focus or a
 * cell is clicked. dataChanged brings values the other way. Removals and resets detach entries
 * from rows at once, while queued slots delete the widgets and call rebuild(). Entry i of rows
 * must stand for model row i.
 */
#include "shared/qmrv_widget_view.h"
#include "shared/qmrv_widget_view_p.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

namespace {

// These properties tie a widget to its place in the model. While the data flag is off, neither
// write-back nor toggling happens; cellWidget() turns it on again together with fresh row and
// column numbers.
const char kRowProperty[] = "QmrvWidgetView::row";
const char kColumnProperty[] = "QmrvWidgetView::column";
const char kDataWidgetProperty[] = "QmrvWidgetView::is_data_widget";
const char kRowActionProperty[] = "QmrvWidgetView::is_row_action";

// The stretch of the last grid column, so that the cells keep their width
// and the row fills the view.
constexpr int kLastColumnStretch = 999;

} // namespace

DisplayWidget::DisplayWidget(QmrvWidgetViewPrivate *d, QWidget *parent)
    : QWidget(parent)
    , d(d)
{
}

// The index is built anew on each call, since insertions and removals renumber the rows and a
// stored index would go stale.
QModelIndex DisplayWidget::index() const
{
    if (!d->model)
        return QModelIndex();
    return d->model->index(property(kRowProperty).toInt(), property(kColumnProperty).toInt());
}

QStyleOptionViewItem DisplayWidget::option() const
{
    QStyleOptionViewItem option;
    option.initFrom(this);
    // The rectangle is in the widget's own coordinates, so the delegate paints from the widget's
    // corner and not from the cell's position in the view.
    option.rect = rect();
    return option;
}

QSize DisplayWidget::sizeHint() const
{
    const QModelIndex cell = index();
    if (!cell.isValid() || !d->delegate)
        return QWidget::sizeHint();
    return d->delegate->sizeHint(option(), cell);
}

void DisplayWidget::paintEvent(QPaintEvent *)
{
    const QModelIndex cell = index();
    if (!cell.isValid() || !d->delegate)
        return;
    QPainter painter(this);
    d->delegate->paint(&painter, option(), cell);
}

QmrvWidgetViewPrivate::QmrvWidgetViewPrivate(QmrvWidgetView *view)
    : view(view)
    , delegate(new QItemDelegate(view))
{
}

// Made on first need. The toggle itself is not put into organizeActions, so it stays visible while
// the actions it governs are hidden.
QAction *QmrvWidgetViewPrivate::ensureOrganizeToggle()
{
    if (!organizeToggle) {
        organizeToggle = new QAction(QStringLiteral("+"), this);
        organizeToggle->setCheckable(true);
        addViewButton(organizeToggle);
        connect(organizeToggle, &QAction::toggled, this, &QmrvWidgetViewPrivate::setOrganizeActionsVisibility);
    }
    return organizeToggle;
}

void QmrvWidgetViewPrivate::addViewButton(QAction *action)
{
    auto *button = new QToolButton(view);
    button->setDefaultAction(action);
    button->setIconSize(iconSize);
    // An organize-only action must be in organizeActions before this call, or its button starts
    // out visible.
    if (organizeActions.contains(action) && !organizing)
        button->hide();
    // Appending first makes size() - 1 the new button's index: with two buttons in the bar, the
    // third goes to index 2, which the stretch held.
    viewButtons.append(button);
    // A bar already laid out takes the button before its stretch.
    if (buttonRow)
        buttonRow->insertWidget(viewButtons.size() - 1, button);
}

// Unmapped columns stand for themselves. A swap of 1 and 2 needs both entries, 1 to 2 and 2 to 1,
// because a cell has a single widget that cannot stand in two places.
int QmrvWidgetViewPrivate::mappedColumn(int viewColumn) const { return columnMap.value(viewColumn, viewColumn); }

// Takes a model column, not a view column. The widget is made on the first request and reused
// afterwards; outside the known rows and columns the result is null.
QWidget *QmrvWidgetViewPrivate::cellWidget(int row, int column)
{
    if (!model || row < 0 || row >= int(rows.size()) || column < 0 || column >= model->columnCount())
        return nullptr;
    QVector<QPointer<QWidget>> &cells = rows[size_t(row)].cells;
    if (column >= cells.size())
        cells.resize(column + 1);
    // The guarded pointer turns null if the widget is deleted elsewhere, and the next request then
    // makes a new one.
    QPointer<QWidget> &slot = cells[column];
    if (!slot) {
        const QModelIndex index = model->index(row, column);
        const Qt::ItemFlags flags = index.flags();
        QWidget *w = nullptr;
        // Checkable cells are painted even when they are editable: eventFilter() passes their
        // clicks to the delegate, which does the toggling. A delegate that returns no editor also
        // leads to a painted cell.
        if ((flags & Qt::ItemIsEditable) && !(flags & Qt::ItemIsUserCheckable)) {
            w = delegate->createEditor(view, QStyleOptionViewItem(), index);
            if (w) {
                QSizePolicy policy = w->sizePolicy();
                policy.setHorizontalPolicy(QSizePolicy::Minimum);
                w->setSizePolicy(policy);
                delegate->setEditorData(w, index);
            }
        }
        if (!w) {
            w = new DisplayWidget(this, view);
            w->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        }
        w->installEventFilter(this);
        slot = w;
    }
    // Also set again on a widget that survived a removal above it.
    slot->setProperty(kDataWidgetProperty, true);
    slot->setProperty(kRowProperty, row);
    slot->setProperty(kColumnProperty, column);
    return slot;
}

// Unlike cellWidget(), this checks nothing: row must be an index of rows and j one of rowActions.
QToolButton *QmrvWidgetViewPrivate::rowActionButton(int row, int j)
{
    QList<QToolButton *> &buttons = rows[size_t(row)].actionButtons;
    // Actions added since the row's buttons were made get theirs now.
    for (int a = buttons.size(); a < rowActions.size(); ++a) {
        QAction *action = rowActions.at(a);
        auto *button = new QToolButton(view);
        button->setDefaultAction(action);
        button->setIconSize(iconSize);
        button->installEventFilter(this);
        button->setMouseTracking(true);
        // Without focus on click, the editor in use keeps it, which is why eventFilter() writes
        // that editor back itself when the button is pressed.
        button->setFocusPolicy(Qt::NoFocus);
        if (organizeActions.contains(action) && !organizing)
            button->hide();
        buttons.append(button);
    }
    QToolButton *button = buttons.at(j);
    // Set on every call, because an insertion above moves existing buttons to higher row numbers.
    button->setProperty(kRowProperty, row);
    button->setProperty(kRowActionProperty, true);
    return button;
}

void QmrvWidgetViewPrivate::rebuild()
{
    view->setUpdatesEnabled(false);
    // A widget accepts a new layout only once the old one is gone. The deletion takes the nested
    // grid and button bar along but not the widgets, which are children of the view; buttonRow
    // dangles until it is assigned below.
    delete view->layout();
    layout = new QVBoxLayout(view);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(spacing);
    layout->addLayout(grid);

    // The two counts can differ: after a reset has emptied rows and before modelReset() runs, an
    // insertion at row 0 rebuilds with fewer entries than the model has rows.
    const int rowCount = model ? qMin(model->rowCount(), int(rows.size())) : 0;
    const int columnCount = model ? model->columnCount() : 0;
    const int n = rowActions.size();
    for (int i = 0; i < rowCount; ++i) {
        for (int j = 0; j < n; ++j)
            grid->addWidget(rowActionButton(i, j), i, j, Qt::AlignVCenter);
        for (int k = 0; k < columnCount; ++k) {
            const int c = mappedColumn(k);
            QWidget *w = cellWidget(i, c);
            if (!w)
                continue;
            const int align = model->index(i, c).data(Qt::TextAlignmentRole).toInt();
            // Only the right flag is looked at. Centred cells and cells without alignment data,
            // which read as 0, go to the left.
            const Qt::Alignment alignment
                = Qt::AlignVCenter | ((align & Qt::AlignRight) ? Qt::AlignRight : Qt::AlignLeft);
            // Action buttons take the first n grid columns: with two row actions, view column 0
            // lies in grid column 2.
            grid->addWidget(w, i, n + k, alignment);
        }
    }
    // With two actions and three columns, grid column 4 gets the stretch.
    if (n + columnCount > 0)
        grid->setColumnStretch(n + columnCount - 1, kLastColumnStretch);

    buttonRow = new QHBoxLayout;
    for (QToolButton *button : qAsConst(viewButtons))
        buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);

    // The view's size policy is fixed, so the parent's layout has to learn that the size hint may
    // have changed.
    view->updateGeometry();
    view->setUpdatesEnabled(true);
}

// Before calling, clear the data flags or set removing: deleting a focused editor sends FocusOut,
// which would otherwise reach writeBack(). Cells already deleted elsewhere are null here and do no
// harm.
void QmrvWidgetViewPrivate::deleteWidgets(std::vector<RowEntry> &entries)
{
    for (RowEntry &entry : entries) {
        for (const QPointer<QWidget> &w : qAsConst(entry.cells))
            delete w.data();
        qDeleteAll(entry.actionButtons);
    }
    entries.clear();
}

void QmrvWidgetViewPrivate::throwAllAway()
{
    deleteWidgets(rows);
    deleteWidgets(removed);
}

// Visits rows only, so it has to run before entries move to removed.
void QmrvWidgetViewPrivate::markNotData()
{
    for (RowEntry &entry : rows)
        for (const QPointer<QWidget> &w : qAsConst(entry.cells))
            if (w)
                w->setProperty(kDataWidgetProperty, false);
}

void QmrvWidgetViewPrivate::writeBack(QWidget *w)
{
    if (removing || !w || !model || !w->property(kDataWidgetProperty).toBool())
        return;
    // The focus widget may be a cell of another view: its row is not ours.
    if (w->parentWidget() != view)
        return;
    // A painted cell has no value to give: written back it would empty the cell.
    if (qobject_cast<DisplayWidget *>(w))
        return;
    const QModelIndex index = model->index(w->property(kRowProperty).toInt(), w->property(kColumnProperty).toInt());
    // A model that emits dataChanged from here reaches updateEditorData() at once, so the editor
    // then shows the value as the model stored it.
    if (index.isValid())
        delegate->setModelData(w, model, index);
}

void QmrvWidgetViewPrivate::connectModel()
{
    // Queued calls run from the event loop, when the row numbers they carry may be out of date;
    // their slots must work from the current state instead.
    connect(model, &QAbstractItemModel::modelReset, this, &QmrvWidgetViewPrivate::modelReset, Qt::QueuedConnection);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &QmrvWidgetViewPrivate::rowsRemoved, Qt::QueuedConnection);
    // Connected directly, so that rows has its new entries before a further signal uses the new
    // numbering.
    connect(model, &QAbstractItemModel::rowsInserted, this, &QmrvWidgetViewPrivate::rowsInserted);
    connect(model, &QAbstractItemModel::dataChanged, this, &QmrvWidgetViewPrivate::updateEditorData);
    // The rebuilds above come later: until then the cells keep their old
    // rows, and an editor losing the focus would write into another row.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &QmrvWidgetViewPrivate::rowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &QmrvWidgetViewPrivate::modelAboutToBeReset);
}

void QmrvWidgetViewPrivate::rowsAboutToBeRemoved(const QModelIndex &, int start, int end)
{
    // Once the flags are off, an edit in progress can no longer be saved, so it is saved now
    // unless its row is going. When rows 2 to 4 are removed, an editor in row 5 is written back
    // and one in row 3 is not.
    QWidget *focused = QApplication::focusWidget();
    if (focused && focused->property(kDataWidgetProperty).toBool()) {
        const int row = focused->property(kRowProperty).toInt();
        if (row < start || row > end)
            writeBack(focused);
    }
    markNotData();
    // Rows inserted before the queued rebuild must find the entries where
    // the model has its rows.
    if (start < 0 || start > end || start >= int(rows.size()))
        return;
    end = qMin(end, int(rows.size()) - 1);
    // The entries are parked, not deleted, because the signal may come from one of their own
    // widgets. With rows 1 and 2 of five removed, the old row 3 becomes entry 1.
    std::move(rows.begin() + start, rows.begin() + end + 1, std::back_inserter(removed));
    rows.erase(rows.begin() + start, rows.begin() + end + 1);
    retireRowButtons();
    // The buttons below take the rows they stand for once the removal is
    // done, so that a click before the rebuild selects the right row.
    for (int row = start; row < int(rows.size()); ++row)
        for (QToolButton *button : qAsConst(rows[size_t(row)].actionButtons))
            button->setProperty(kRowProperty, row);
}

void QmrvWidgetViewPrivate::modelAboutToBeReset()
{
    // Unlike before a removal, a value still being edited is dropped here.
    markNotData();
    // No cell of the old rows may be asked for (and so be taken for a cell of
    // the new ones) before the queued rebuild.
    std::move(rows.begin(), rows.end(), std::back_inserter(removed));
    rows.clear();
    retireRowButtons();
}

void QmrvWidgetViewPrivate::retireRowButtons()
{
    // Their rows are gone: a click until the queued rebuild would select
    // (and run the action on) whichever row now has that number.
    for (RowEntry &entry : removed)
        for (QToolButton *button : qAsConst(entry.actionButtons))
            button->hide();
}

void QmrvWidgetViewPrivate::setOrganizeActionsVisibility(bool v)
{
    if (v == organizing)
        return;
    view->setUpdatesEnabled(false);
    for (RowEntry &entry : rows)
        for (QToolButton *button : qAsConst(entry.actionButtons))
            if (organizeActions.contains(button->defaultAction()))
                button->setVisible(v);
    for (QToolButton *button : qAsConst(viewButtons))
        if (organizeActions.contains(button->defaultAction()))
            button->setVisible(v);
    // Buttons made later read this flag to decide whether they start hidden.
    organizing = v;
    view->setUpdatesEnabled(true);
}

void QmrvWidgetViewPrivate::modelReset()
{
    markNotData();
    removing = true;
    throwAllAway();
    removing = false;
    // The new entries are empty; rebuild() fills them by asking for each cell and button.
    rows.resize(model ? size_t(model->rowCount()) : 0);
    rebuild();
}

void QmrvWidgetViewPrivate::rowsRemoved(const QModelIndex &, int, int)
{
    // The entries left rows as the removal began; their widgets go now, out
    // of the signal that may have come from one of them.
    removing = true;
    // Several removals may have collected here before the first queued call; that call deletes all
    // their widgets, and the later ones just rebuild.
    deleteWidgets(removed);
    removing = false;
    rebuild();
}

void QmrvWidgetViewPrivate::rowsInserted(const QModelIndex &, int start, int end)
{
    if (start < 0 || start > end || start > int(rows.size()))
        return;
    // Existing entries keep their widgets and move down: two rows inserted at 1 turn the old rows
    // 1 and 2 into entries 3 and 4. rebuild() then renumbers them.
    rows.insert(rows.begin() + start, size_t(end - start + 1), RowEntry());
    rebuild();
}

void QmrvWidgetViewPrivate::updateEditorData(const QModelIndex &from, const QModelIndex &to)
{
    if (!model || !from.isValid() || !to.isValid())
        return;
    for (int row = from.row(); row <= to.row(); ++row) {
        for (int column = from.column(); column <= to.column(); ++column) {
            QWidget *w = cellWidget(row, column);
            if (!w)
                continue;
            if (qobject_cast<DisplayWidget *>(w)) {
                // New data can change the size the delegate asks for, so the layout is told as
                // well as the paint system.
                w->updateGeometry();
                w->update();
            } else {
                delegate->setEditorData(w, model->index(row, column));
            }
        }
    }
}

// The result is false throughout, so the watched widget still handles the event itself, after this
// code.
bool QmrvWidgetViewPrivate::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::FocusOut)
        return false;
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w)
        return false;
    const bool rowAction = w->property(kRowActionProperty).toBool();
    switch (type) {
    case QEvent::MouseButtonPress:
        // The geometry is relative to the view, the widget's parent, and the release position is
        // mapped there too. For a cell at (40, 10), a release at its local (5, 3) gives (45, 13),
        // which lies inside; a release off the cell toggles nothing.
        pressedRect = w->geometry();
        // An editor being edited is committed before the action runs.
        if (rowAction)
            writeBack(QApplication::focusWidget());
        break;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint p = w->mapTo(view, mouse->pos());
        if (!model)
            break;
        // A cell that is not a data widget (until the rebuild after a removal
        // or reset) still carries its old row: a toggle would hit another row.
        if (!rowAction && pressedRect.contains(p) && w->property(kDataWidgetProperty).toBool()) {
            const QModelIndex index
                = model->index(w->property(kRowProperty).toInt(), w->property(kColumnProperty).toInt());
            if (index.isValid() && (index.flags() & Qt::ItemIsUserCheckable)) {
                QStyleOptionViewItem option;
                option.initFrom(w);
                option.rect = w->rect();
                // QItemDelegate declares editorEvent() protected while its base class has it
                // public, hence the cast. The event's position and option.rect both use the cell's
                // coordinates, as the delegate needs to hit the check box.
                static_cast<QAbstractItemDelegate *>(delegate.data())
                    ->editorEvent(event, model, option, model->buddy(index));
                w->update();
            }
        }
        // The filter runs before the button sees the release, so the row is already selected when
        // the action triggers.
        if (rowAction && selectionModel)
            selectionModel->select(model->index(w->property(kRowProperty).toInt(), 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        break;
    }
    case QEvent::FocusOut:
        writeBack(w);
        break;
    default:
        break;
    }
    return false;
}

QmrvWidgetView::QmrvWidgetView(QWidget *parent)
    : QFrame(parent)
    , d(new QmrvWidgetViewPrivate(this))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QmrvWidgetView::~QmrvWidgetView()
{
    // The cells go while the private part can still see that they must not
    // write back (an editor with the focus loses it as it is deleted).
    d->markNotData();
    d->removing = true;
    d->throwAllAway();
    // This ends the connections and event filters that lead to d before QFrame's destructor
    // deletes the remaining child widgets.
    delete d;
    d = nullptr;
}

void QmrvWidgetView::setModel(QAbstractItemModel *model)
{
    if (d->model)
        disconnect(d->model, nullptr, d, nullptr);
    d->model = model;
    if (model)
        d->connectModel();
    // Only a selection model this view made itself is deleted.
    if (d->selectionModel && d->selectionModel->parent() == this)
        delete d->selectionModel.data();
    d->selectionModel = model ? new QItemSelectionModel(model, this) : nullptr;
    // d->model is the new model already, so an old editor losing the focus during deletion would
    // write its value there if its flag were still on.
    d->markNotData();
    d->throwAllAway();
    d->rows.resize(model ? size_t(model->rowCount()) : 0);
    d->rebuild();
}

QAbstractItemModel *QmrvWidgetView::model() const { return d->model; }
QItemDelegate *QmrvWidgetView::itemDelegate() const { return d->delegate; }
QItemSelectionModel *QmrvWidgetView::selectionModel() const { return d->selectionModel; }

// Only records the action: rows get the button at the next rebuild(), so actions added before
// setModel() show at once.
void QmrvWidgetView::addRowAction(QAction *action, bool organizeOnly)
{
    d->rowActions.append(action);
    if (organizeOnly) {
        d->ensureOrganizeToggle();
        d->organizeActions.insert(action);
    }
}

void QmrvWidgetView::addViewAction(QAction *action, bool organizeOnly)
{
    if (organizeOnly) {
        d->ensureOrganizeToggle();
        d->organizeActions.insert(action);
    }
    d->addViewButton(action);
}

QAction *QmrvWidgetView::organizeAction() { return d->ensureOrganizeToggle(); }

// Takes effect at the next rebuild().
void QmrvWidgetView::mapColumn(int viewColumn, int modelColumn) { d->columnMap.insert(viewColumn, modelColumn); }

// All rows are laid out in full, so there is nothing to scroll.
void QmrvWidgetView::scrollTo(const QModelIndex &) { }

void QmrvWidgetView::setCurrentIndex(const QModelIndex &index)
{
    // Without a model an invalid index passes this test, and cellWidget() then returns null.
    if (index.model() != d->model)
        return;
    if (QWidget *w = d->cellWidget(index.row(), index.column()))
        w->setFocus();
}

// Editors are open permanently, so starting to edit means giving the cell the focus.
void QmrvWidgetView::edit(const QModelIndex &index) { setCurrentIndex(index); }
