#include "tracescope/trace_view_child.h"

#include "tracescope/monitor_event_filter_model.h"
#include "tracescope/monitor_event_model.h"
#include "tracescope/trace_view_child_p.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDrag>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

static void initTraceResources() { Q_INIT_RESOURCE(tracescope); }

TraceTreeView::TraceTreeView(QWidget *parent)
    : QTreeView(parent)
{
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
    QApplication::clipboard()->setMimeData(filter->mimeData(indexes));
}

void TraceViewChildPrivate::scrollToSelected() { view->scrollToBottom(); }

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
    connect(d->typeCombo, QOverload<int>::of(&QComboBox::activated), this, &TraceViewChild::selectType);
    layout->addWidget(d->typeCombo);
    d->view = new TraceTreeView(this);
    d->view->setModel(d->filter);
    layout->addWidget(d->view);

    d->view->setRootIsDecorated(false);
    d->view->setUniformRowHeights(true);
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

void TraceViewChild::openFile(const QString &path)
{
    d->model->loadFile(path);
    setWindowTitle(path);
    const int rows = d->filter->rowCount();
    if (rows > 0) {
        const QModelIndex last = d->filter->index(rows - 1, 0);
        d->view->selectionModel()->setCurrentIndex(
            last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QTimer::singleShot(100, d, &TraceViewChildPrivate::scrollToSelected);
}

void TraceViewChild::dataChanged()
{
    QStringList names = d->model->typeNames();
    std::sort(names.begin(), names.end());
    const int current = d->typeCombo->currentIndex();
    d->typeCombo->clear();
    d->typeCombo->addItem(tr("any"));
    d->typeCombo->addItems(names);
    if (current != -1)
        d->typeCombo->setCurrentIndex(current);
    d->view->resizeColumnToContents(0);
    d->view->resizeColumnToContents(1);
}

void TraceViewChild::selectType(int index)
{
    d->filter->setTypeFilter(index == 0 ? QString() : d->typeCombo->itemText(index));
}
