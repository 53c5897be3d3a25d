/*
 * Shows the records of one trace file through a chain of model, filter model and table view.
 * openFile loads the model, and the filter model passes the rows on, sorted, to the view. The
 * model's report of changed types comes back through the event queue and refills the type box; a
 * choice there sets the filter. Copy and drag both ask the filter model for the selected cells'
 * data, since the view's indexes belong to it.
 */
#include "tracescope/trace_view_child.h"

#include "tracescope/monitor_event_filter_model.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/trace_view_child_p.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

// Registers the compiled-in images even when they are linked from a static library, where the
// linker may drop their own initialiser; so it must run before the first ":/images" path is used.
static void initTraceResources() { Q_INIT_RESOURCE(tracescope); }

TraceTreeView::TraceTreeView(QWidget *parent)
    : QTableView(parent)
{
    // The looks of a tree view without root decoration and with uniform
    // row heights: whole rows selected, no grid, no row numbers, one
    // fixed height for every row.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setSectionsMovable(true);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

qint64 TraceTreeView::rowLimit() const
{
    // At 20 pixels a row this gives 2147483647 / 20 - 1 = 107374181 rows; qMax keeps a zero height
    // from dividing by zero.
    return std::numeric_limits<int>::max() / qMax(1, verticalHeader()->defaultSectionSize()) - 1;
}

void TraceTreeView::startDrag(Qt::DropActions supportedActions)
{
    // Every selected cell, not only the drag-enabled first column that the
    // base class would take.
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty() || !model())
        return;
    QMimeData *mime = model()->mimeData(indexes);
    if (!mime)
        return;
    // Not deleted here: Qt disposes of the drag object once the drag is over, and the drag owns
    // the data.
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(QPixmap(QStringLiteral(":/images/trace.png")));
    drag->exec(supportedActions);
}

TraceViewChildPrivate::TraceViewChildPrivate(TraceViewChild *owner)
    : QObject(owner)
{
}

void TraceViewChildPrivate::copy()
{
    const QModelIndexList indexes = view->selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    // The clipboard takes ownership of the data; an empty selection has returned above, leaving
    // its old contents in place.
    QApplication::clipboard()->setMimeData(filter->mimeData(indexes));
}

void TraceViewChildPrivate::scrollToSelected() { view->scrollToBottom(); }

void TraceViewChildPrivate::showBusy(bool busy)
{
    // The window stays live while the keys of a sort are made; the cursor
    // over its rows says that the order shown is about to change.
    if (busy)
        view->viewport()->setCursor(Qt::BusyCursor);
    else
        view->viewport()->unsetCursor();
}

TraceViewChild::TraceViewChild(QWidget *parent)
    : QWidget(parent)
    , d(new TraceViewChildPrivate(this))
{
    initTraceResources();
    setWindowIcon(QIcon(QStringLiteral(":/images/trace.png")));

    d->model = new MonitorEventModel(this);
    d->filter = new MonitorEventFilterModel(this);
    d->filter->setSourceModel(d->model);
    // Queued, so that the type list is refilled after the view has seen
    // the model's change.
    connect(d->model, &MonitorEventModel::typesChanged, this, &TraceViewChild::dataChanged, Qt::QueuedConnection);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addSpacing(4);
    d->typeCombo = new QComboBox(this);
    // activated reports only the user's choices, so refilling the box in dataChanged does not set
    // the filter.
    connect(d->typeCombo, QOverload<int>::of(&QComboBox::activated), this, &TraceViewChild::selectType);
    layout->addWidget(d->typeCombo);
    d->view = new TraceTreeView(this);
    d->view->setModel(d->filter);
    layout->addWidget(d->view);

    // Depends on the row height, so the view must exist; set before openFile can load anything.
    d->model->setRecordLimit(d->view->rowLimit());
    d->filter->setSortInBackground(true);
    connect(d->filter, &MonitorEventFilterModel::sortingChanged, d, &TraceViewChildPrivate::showBusy);
    d->view->setAlternatingRowColors(true);
    d->view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d->view->setDragEnabled(true);
    d->view->setSortingEnabled(true);
    d->view->sortByColumn(0, Qt::AscendingOrder);

    auto *copyAction = new QAction(tr("copy"), this);
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    connect(copyAction, &QAction::triggered, d, &TraceViewChildPrivate::copy);
    addAction(copyAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

TraceViewChild::~TraceViewChild() = default;

bool TraceViewChild::openFile(const QString &path)
{
    const bool loaded = d->model->loadFile(path);
    setWindowTitle(path);
    const int rows = d->filter->rowCount();
    // A failed load leaves no rows and nothing to select; with 5 rows, row 4 becomes current.
    if (rows > 0) {
        const QModelIndex last = d->filter->index(rows - 1, 0);
        d->view->selectionModel()->setCurrentIndex(
            last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // With d as the context, the call is dropped if the window goes within the 100 ms.
    QTimer::singleShot(100, d, &TraceViewChildPrivate::scrollToSelected);
    return loaded;
}

QString TraceViewChild::errorString() const { return d->model->errorString(); }

void TraceViewChild::dataChanged()
{
    QStringList names = d->model->typeNames();
    std::sort(names.begin(), names.end());
    const int current = d->typeCombo->currentIndex();
    d->typeCombo->clear();
    d->typeCombo->addItem(tr("any"));
    d->typeCombo->addItems(names);
    // On the first fill the box had no entries and the index was -1; adding "any" has then made
    // entry 0 current.
    if (current != -1)
        d->typeCombo->setCurrentIndex(current);
    d->view->resizeColumnToContents(0);
    d->view->resizeColumnToContents(1);
}

void TraceViewChild::selectType(int index)
{
    // A wait cursor while a large file is filtered anew.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Entry 0 is the translated "any" line, so a null string goes to the filter instead of its
    // label.
    d->filter->setTypeFilter(index == 0 ? QString() : d->typeCombo->itemText(index));
    QApplication::restoreOverrideCursor();
}
