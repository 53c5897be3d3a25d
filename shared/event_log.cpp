// The event log. Only the pending list is shared between threads: adding
// takes its lock for a push and, when it was empty, posts one queued call of
// checkNewEntries() to the manager's thread. The lock is never held while a
// message box is open or the model changes.
#include "shared/event_log.h"

#include "shared/qmrv_clock.h"
#include "shared/qmrv_date_texts.h"
#include "shared/qmrv_pixmap_factory.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

static void initEventLogResources()
{
    // The pictures live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(shared_gui);
}

class AbstractEventLogEntryPrivate
{
public:
    virtual ~AbstractEventLogEntryPrivate() = default;
    int type = 0;
    int code = 0;
    bool showPopup = false;
    // Stamped in UTC, which is cheap; shown in local time.
    QDateTime stampUtc = zq::currentDateTimeUtc();
};

namespace {

class EventLogTextEntryPrivate : public AbstractEventLogEntryPrivate
{
public:
    QString text;
};

} // namespace

AbstractEventLogEntry::AbstractEventLogEntry(int type, int code, bool showPopup)
    : AbstractEventLogEntry(std::make_unique<AbstractEventLogEntryPrivate>())
{
    d_ptr->type = type;
    d_ptr->code = code;
    d_ptr->showPopup = showPopup;
}

AbstractEventLogEntry::AbstractEventLogEntry(std::unique_ptr<AbstractEventLogEntryPrivate> d)
    : d_ptr(std::move(d))
{
}

AbstractEventLogEntry::~AbstractEventLogEntry() = default;

int AbstractEventLogEntry::type() const { return d_ptr->type; }

QDateTime AbstractEventLogEntry::timestamp() const { return d_ptr->stampUtc.toLocalTime(); }

int AbstractEventLogEntry::code() const { return d_ptr->code; }

bool AbstractEventLogEntry::showPopup() const { return d_ptr->showPopup; }

EventLogTextEntry::EventLogTextEntry(int type, int code, const QString &text, bool showPopup)
    : AbstractEventLogEntry([&] {
        auto d = std::make_unique<EventLogTextEntryPrivate>();
        d->type = type;
        d->code = code;
        d->showPopup = showPopup;
        d->text = text;
        return d;
    }())
{
}

QString EventLogTextEntry::text() const { return static_cast<const EventLogTextEntryPrivate *>(d_ptr.get())->text; }

// ---------------------------------------------------------------- model

class EventLogModelPrivate
{
public:
    ~EventLogModelPrivate() { qDeleteAll(entries); }
    // Newest at index 0.
    QList<AbstractEventLogEntry *> entries;
};

EventLogModel::EventLogModel(QObject *parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<EventLogModelPrivate>())
{
}

EventLogModel::~EventLogModel() = default;

int EventLogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : d->entries.size(); }

int EventLogModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 2; }

QVariant EventLogModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const AbstractEventLogEntry *entry = d->entries.at(index.row());
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? formatDateTime(entry->timestamp(), true) : entry->text();
    if (role == Qt::DecorationRole && index.column() == 0) {
        static const char *const names[] = { "0095", "0097", "0096" };
        if (entry->type() < 0 || entry->type() > 2)
            return QVariant();
        const QPixmap picture = QmrvPixmapFactory::instance()->icon(QLatin1String(names[entry->type()]), 24, 16);
        return picture.isNull() ? QVariant() : QVariant(picture);
    }
    return QVariant();
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("time");
    if (section == 1)
        return tr("description");
    return QVariant();
}

QMimeData *EventLogModel::mimeData(const QModelIndexList &indexes) const
{
    QString text;
    for (const QModelIndex &index : indexes) {
        if (index.column() != 0)
            continue;
        text += index.data().toString() + QLatin1Char('\t') + index.siblingAtColumn(1).data().toString()
            + QLatin1Char('\n');
    }
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}

bool EventLogModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row > d->entries.size() - count)
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    const auto first = d->entries.begin() + row;
    const QList<AbstractEventLogEntry *> removed = d->entries.mid(row, count);
    d->entries.erase(first, first + count);
    endRemoveRows();
    qDeleteAll(removed);
    return true;
}

Qt::ItemFlags EventLogModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
}

void EventLogModel::prependEntry(AbstractEventLogEntry *entry)
{
    beginInsertRows(QModelIndex(), 0, 0);
    d->entries.prepend(entry);
    endInsertRows();
}

const AbstractEventLogEntry *EventLogModel::entry(int row) const { return d->entries.value(row); }

void EventLogModel::clear()
{
    beginResetModel();
    const QList<AbstractEventLogEntry *> removed = std::exchange(d->entries, {});
    endResetModel();
    qDeleteAll(removed);
}

// ---------------------------------------------------------------- manager

class EventLogManagerPrivate
{
public:
    EventLogModel *model = nullptr;
    // Shared with the adding threads; std::mutex, so that ThreadSanitizer
    // sees it (Debian's Qt is not instrumented).
    std::mutex lock;
    std::vector<AbstractEventLogEntry *> pending;
    // GUI thread only.
    QString popupTitle;
    EventLogManager::PopupHook popupHook;
    bool collecting = false;
};

namespace {
std::atomic<EventLogManager *> g_manager { nullptr };
std::mutex g_managerCreation;
} // namespace

EventLogManager::EventLogManager()
    : d(std::make_unique<EventLogManagerPrivate>())
{
    initEventLogResources();
    d->model = new EventLogModel(this);
}

EventLogManager::~EventLogManager()
{
    EventLogManager *self = this;
    g_manager.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> lock(d->lock);
    qDeleteAll(d->pending);
    d->pending.clear();
}

EventLogManager *EventLogManager::instance()
{
    if (EventLogManager *manager = g_manager.load(std::memory_order_acquire))
        return manager;
    std::lock_guard<std::mutex> creation(g_managerCreation);
    if (EventLogManager *manager = g_manager.load(std::memory_order_acquire))
        return manager;
    auto *manager = new EventLogManager;
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (app->thread() == QThread::currentThread()) {
            manager->setParent(app);
        } else {
            // Made in a worker, it would stay there and its queued calls
            // would never run: it moves to the application's thread, which
            // adopts it as a child when it next runs its events.
            manager->moveToThread(app->thread());
            manager->postToOwnThread("adoptByApplication()");
        }
    }
    g_manager.store(manager, std::memory_order_release);
    return manager;
}

void EventLogManager::postToOwnThread(const char *slot)
{
    // Through the meta-object, not a functor: the call's data is then made and
    // read inside Qt only. A functor object made here and read by the GUI
    // thread would be ordered by Qt's own (uninstrumented) locks, which
    // ThreadSanitizer cannot see.
    const int index = staticMetaObject.indexOfMethod(slot);
    staticMetaObject.method(index).invoke(this, Qt::QueuedConnection);
}

void EventLogManager::adoptByApplication()
{
    if (!parent())
        setParent(QCoreApplication::instance());
}

void EventLogManager::addInfo(int code, const QString &text, bool showPopup)
{
    queue(new EventLogTextEntry(AbstractEventLogEntry::InformationType, code, text, showPopup));
}

void EventLogManager::addWarning(int code, const QString &text, bool showPopup)
{
    queue(new EventLogTextEntry(AbstractEventLogEntry::WarningType, code, text, showPopup));
}

void EventLogManager::addError(int code, const QString &text, bool showPopup)
{
    queue(new EventLogTextEntry(AbstractEventLogEntry::ErrorType, code, text, showPopup));
}

void EventLogManager::queue(AbstractEventLogEntry *entry)
{
    std::lock_guard<std::mutex> lock(d->lock);
    const bool wasEmpty = d->pending.empty();
    d->pending.push_back(entry);
    // One call collects everything pending, so a call is posted only when
    // none is on its way. Posted under the lock, which orders the posting
    // before the collecting for ThreadSanitizer too.
    if (wasEmpty)
        postToOwnThread("checkNewEntries()");
}

EventLogModel *EventLogManager::model() const { return d->model; }

QString EventLogManager::popupTitle() const { return d->popupTitle; }

void EventLogManager::setPopupTitle(const QString &title) { d->popupTitle = title; }

void EventLogManager::setPopupHook(PopupHook hook) { d->popupHook = std::move(hook); }

QString EventLogManager::codeText(int code)
{
    const char *prefix = code < 20000 ? "err_%1" : code < 30000 ? "wrn_%1" : "inf_%1";
    const QByteArray key = QString::fromLatin1(prefix).arg(QString::number(code)).toLatin1();
    return QCoreApplication::translate("EventLogManager", key.constData());
}

void EventLogManager::checkNewEntries()
{
    // A message box's own event loop runs this again: entries added meanwhile
    // stay pending and the outer call takes them after its own, so the model
    // stays newest first and boxes do not stack.
    if (d->collecting)
        return;
    d->collecting = true;
    QPointer<EventLogManager> alive(this);
    for (;;) {
        std::vector<AbstractEventLogEntry *> batch;
        {
            std::lock_guard<std::mutex> lock(d->lock);
            batch.swap(d->pending);
        }
        if (batch.empty())
            break;
        for (AbstractEventLogEntry *entry : batch) {
            if (alive && entry->showPopup())
                announce(*entry);
            // Gone while a box was open: no further box, the rest is dropped.
            if (!alive) {
                delete entry;
                continue;
            }
            d->model->prependEntry(entry);
        }
        if (!alive)
            return;
    }
    d->collecting = false;
}

void EventLogManager::announce(const AbstractEventLogEntry &entry)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (entry.type()) {
    case AbstractEventLogEntry::InformationType:
        icon = QMessageBox::Information;
        break;
    case AbstractEventLogEntry::WarningType:
        icon = QMessageBox::Warning;
        break;
    case AbstractEventLogEntry::ErrorType:
        icon = QMessageBox::Critical;
        break;
    default:
        return;
    }
    // On the heap and guarded: the box's parent may close while it is open.
    QPointer<QMessageBox> box
        = new QMessageBox(icon, d->popupTitle, entry.text(), QMessageBox::Ok, QApplication::activeWindow());
    // Texts come from anywhere (peers, files): never read as rich text.
    box->setTextFormat(Qt::PlainText);
    const PopupHook hook = d->popupHook;
    if (hook)
        hook(box);
    else
        box->exec();
    delete box.data();
}

// ---------------------------------------------------------------- dialog

class EventLogDialogPrivate
{
public:
    QTreeView *view = nullptr;
};

EventLogDialog::EventLogDialog(QWidget *parent)
    : QDialog(parent)
    , d(std::make_unique<EventLogDialogPrivate>())
{
    setWindowTitle(tr("title"));
    resize(500, 200);
    EventLogModel *model = EventLogManager::instance()->model();

    auto *layout = new QVBoxLayout(this);
    d->view = new QTreeView(this);
    d->view->setModel(model);
    d->view->setUniformRowHeights(true);
    d->view->setRootIsDecorated(false);
    d->view->setAllColumnsShowFocus(true);
    d->view->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d->view->header()->setStretchLastSection(false);
    d->view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(d->view);

    auto *buttons = new QHBoxLayout;
    auto *copyButton = new QPushButton(tr("copy"), this);
    connect(copyButton, &QPushButton::clicked, this, &EventLogDialog::copy);
    buttons->addWidget(copyButton);
    auto *clearButton = new QPushButton(tr("clear"), this);
    clearButton->setIcon(QmrvPixmapFactory::instance()->pixmap(QStringLiteral("action_delete.png")));
    connect(clearButton, &QPushButton::clicked, model, &EventLogModel::clear);
    buttons->addWidget(clearButton);
    buttons->addStretch();
    auto *closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &EventLogDialog::close);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
}

EventLogDialog::~EventLogDialog() = default;

void EventLogDialog::copy()
{
    QModelIndexList rows = d->view->selectionModel()->selectedRows(0);
    // Top to bottom, as the user sees them, whatever order they were picked in.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QApplication::clipboard()->setMimeData(d->view->model()->mimeData(rows));
}
