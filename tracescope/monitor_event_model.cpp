#include "tracescope/monitor_event_model.h"

#include "tracescope/sort_keys.h"
#include "tracescope/trace_parser.h"

#include <QBrush>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kTextCacheSize = 1024;

QFont courierFont()
{
    QFont font(QStringLiteral("Courier"));
    const int size = QGuiApplication::font().pointSize();
    if (size > 0)
        font.setPointSize(size);
    return font;
}

} // namespace

MonitorEventModel::MonitorEventModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_textCache(kTextCacheSize)
    , m_parser(TraceParser::instance())
{
    connect(m_parser, &TraceParser::updated, this, &MonitorEventModel::updateParser);
}

MonitorEventModel::~MonitorEventModel() { stopSortKeys(); }

void MonitorEventModel::releaseScratchMemory()
{
    // glibc keeps freed blocks below its (self-raising) mmap threshold in
    // the heap, which would otherwise leave tens of bytes per record
    // resident after each sort.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void MonitorEventModel::dropKeys()
{
    stopSortKeys();
    for (CachedText &slot : m_textCache) {
        slot.row = -1;
        slot.text.clear();
    }
    m_order = SortOrder();
}

namespace {

// Opens a trace file for reading, refusing what is not a regular file: a
// FIFO would hold the open until some writer came, and a device could give
// records without end.
bool openTraceFile(const QString &path, QFile *file, QString *errorString)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *errorString = qt_error_string(errno);
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *errorString = S_ISDIR(st.st_mode) ? qt_error_string(EISDIR) : MonitorEventModel::tr("not_a_regular_file");
        ::close(fd);
        return false;
    }
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *errorString = file->errorString();
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace

bool MonitorEventModel::loadFile(const QString &path)
{
    beginResetModel();
    m_records.clear();
    ++m_rowsVersion;
    m_types.reset();
    dropKeys();
    m_errorString.clear();
    QFile file;
    if (!openTraceFile(path, &file, &m_errorString)) {
        // m_errorString says why
    } else if (!readTlog(&file, &m_records, m_recordLimit)) {
        m_errorString = tr("too_many_records")
            + QStringLiteral(" (%1 > %2)").arg(file.size() / MonitorEvent::Size).arg(m_recordLimit);
    }
    for (const MonitorEvent &e : qAsConst(m_records))
        m_types.set(e.type());
    endResetModel();
    emit typesChanged();
    return m_errorString.isEmpty();
}

void MonitorEventModel::setRecordLimit(qint64 records)
{
    m_recordLimit = qBound<qint64>(0, records, tlogRecordLimit());
}

void MonitorEventModel::appendEvent(const MonitorEvent &event)
{
    const int row = m_records.size();
    // Read first: event may be one of our own rows, which the append moves.
    const quint16 type = event.type();
    beginInsertRows(QModelIndex(), row, row);
    m_records.append(event);
    ++m_rowsVersion;
    m_types.set(type);
    endInsertRows();
    emit typesChanged();
}

QStringList MonitorEventModel::typeNames() const
{
    QSet<QString> names;
    TraceParser *parser = TraceParser::instance();
    for (int t = 0; t < 65536; ++t) {
        if (m_types.test(t))
            names.insert(parser->typeName(static_cast<quint16>(t)));
    }
    return QStringList(names.begin(), names.end());
}

QByteArray MonitorEventModel::typeKey(int row) const { return m_parser->typeNameLatin1(m_records.at(row).type()); }

QByteArray MonitorEventModel::valueKey(int row) const
{
    const MonitorEvent &e = m_records.at(row);
    return m_parser->eventTextLatin1(e.type(), e.data(), MonitorEvent::DataSize);
}

void MonitorEventModel::makeOrder(int column) const
{
    if ((column != 1 && column != 2) || hasSortKeys(column))
        return;
    auto *self = const_cast<MonitorEventModel *>(this);
    // These keys are needed now, so a build that runs is stopped; whoever
    // asked for it still gets its sortKeysReady, on the next turn.
    const int waiting = m_build.thread.joinable() ? m_build.column : -1;
    self->stopSortKeys();
    const std::atomic<bool> never(false);
    SortOrder order;
    order.position = sortkeys::positions(m_records, column, m_parser->texts(), never, QThread::idealThreadCount());
    order.column = column;
    order.valid = true;
    order.generation = m_parser->generation();
    m_order = order;
    releaseScratchMemory();
    if (waiting >= 0) {
        const quint64 id = m_build.id;
        QMetaObject::invokeMethod(
            self, [self, id, waiting] { self->resumeSortKeys(id, waiting); }, Qt::QueuedConnection);
    }
}

void MonitorEventModel::resumeSortKeys(quint64 id, int column)
{
    if (id != m_build.id || m_build.thread.joinable())
        return; // asked for anew, or stopped, since
    if (hasSortKeys(column))
        emit sortKeysReady(column);
    else
        requestSortKeys(column);
}

void MonitorEventModel::requestSortKeys(int column)
{
    if (column != 1 && column != 2)
        return;
    if (m_build.thread.joinable() && m_build.column == column)
        return; // already on its way
    stopSortKeys();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto result = std::make_shared<SortKeyResult>();
    const QVector<MonitorEvent> records = m_records; // shared, not copied
    const EventTexts texts = m_parser->texts();
    m_build.column = column;
    m_build.generation = m_parser->generation();
    m_build.rows = m_rowsVersion;
    m_build.cancelled = cancelled;
    m_build.result = result;
    m_build.thread = std::thread([this, records, texts, cancelled, result, column] {
        QVector<quint32> position
            = sortkeys::positions(records, column, texts, *cancelled, QThread::idealThreadCount());
        if (cancelled->load())
            return;
        // The keys go over under a lock that ThreadSanitizer sees (Qt's
        // own, inside the queued call, it cannot), and the call is posted
        // under it too, so that the memory Qt takes for it is covered. By
        // name, so that nothing of it is made in this thread outside Qt.
        // Dropped with the model if it goes first: its destructor waits for
        // this thread, and the posted call dies with it.
        std::lock_guard<std::mutex> lock(result->mutex);
        result->position.swap(position);
        result->done = true;
        QMetaObject::invokeMethod(this, "takeSortKeys", Qt::QueuedConnection);
    });
}

void MonitorEventModel::stopSortKeys()
{
    ++m_build.id; // a resumption already posted is dropped
    if (!m_build.thread.joinable())
        return;
    m_build.cancelled->store(true);
    m_build.thread.join();
    m_build = SortKeyBuild { {}, {}, {}, -1, 0, 0, m_build.id };
}

void MonitorEventModel::takeSortKeys()
{
    // Calls posted by builds that were stopped since find nothing.
    if (!m_build.thread.joinable())
        return;
    QVector<quint32> position;
    {
        std::lock_guard<std::mutex> lock(m_build.result->mutex);
        if (!m_build.result->done)
            return;
        position.swap(m_build.result->position);
    }
    m_build.thread.join(); // it has posted this and ends
    const int column = m_build.column;
    const quint32 generation = m_build.generation;
    const bool sameRows = m_build.rows == m_rowsVersion;
    m_build = SortKeyBuild { {}, {}, {}, -1, 0, 0, m_build.id + 1 };
    if (generation != m_parser->generation() || !sameRows) {
        // The table or the rows changed while the keys were made.
        requestSortKeys(column);
        return;
    }
    m_order.position = position;
    m_order.column = column;
    m_order.valid = true;
    m_order.generation = generation;
    releaseScratchMemory();
    emit sortKeysReady(column);
}

QVector<int> MonitorEventModel::sortedRows(int column, bool keptKeys) const
{
    const int n = m_records.size();
    QVector<int> rows(n);
    if (column != 1 && column != 2) {
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    if (!keptKeys)
        makeOrder(column);
    else if (!m_order.valid || m_order.column != column || m_order.position.size() != n)
        return {};
    for (int row = 0; row < n; ++row)
        rows[static_cast<int>(m_order.position.at(row))] = row;
    return rows;
}

bool MonitorEventModel::hasSortKeys(int column) const
{
    if (column == 0)
        return true;
    return m_order.valid && m_order.column == column && m_order.generation == m_parser->generation()
        && m_order.position.size() == m_records.size();
}

bool MonitorEventModel::sortsBeforeByKeys(int a, int b, int column) const
{
    if (column != 1 && column != 2)
        return a < b;
    // Rows appended since the keys were made are compared by their texts
    // until the next sort makes keys for every row.
    if (!m_order.valid || m_order.column != column || m_order.generation != m_parser->generation())
        makeOrder(column);
    const QVector<quint32> &position = m_order.position;
    if (a < position.size() && b < position.size())
        return position[a] < position[b];
    const QByteArray ka = column == 1 ? typeKey(a) : valueKey(a);
    const QByteArray kb = column == 1 ? typeKey(b) : valueKey(b);
    return ka != kb ? ka < kb : a < b;
}

QModelIndex MonitorEventModel::index(int row, int column, const QModelIndex &parent) const
{
    // The proxy asks for two indexes per comparison when sorting: no detour
    // through the base class's checks.
    if (parent.isValid() || row < 0 || row >= m_records.size() || column < 0 || column > 2)
        return QModelIndex();
    return createIndex(row, column);
}

int MonitorEventModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_records.size(); }

int MonitorEventModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : 3; }

QString MonitorEventModel::valueText(int row) const
{
    const quint32 generation = m_parser->generation();
    CachedText &slot = m_textCache[row % kTextCacheSize];
    if (slot.row != row || slot.generation != generation) {
        slot.row = row;
        slot.generation = generation;
        slot.text = m_records.at(row).text();
    }
    return slot.text;
}

QVariant MonitorEventModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_records.size())
        return QVariant();
    const int row = index.row();
    const int column = index.column();
    const MonitorEvent &e = m_records.at(row);
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return QString::fromLatin1(eventtime::text(e.time(), eventtime::DateTime));
        if (column == 1)
            return e.typeName();
        return valueText(row);
    case Qt::FontRole:
        if (column == 2 && !e.isKnownType())
            return courierFont();
        return QVariant();
    case Qt::BackgroundRole: {
        const QColor colour = e.background();
        if (colour.isValid())
            return QBrush(colour);
        if (column == 0)
            return QBrush(QColor(0xEE, 0xEE, 0xEE));
        return QVariant();
    }
    case SortKeyRole:
        if (column == 0)
            return row;
        if (column == 1)
            return e.typeName();
        return valueText(row);
    case RecordRole:
        return QVariant::fromValue(e);
    default:
        return QVariant();
    }
}

QVariant MonitorEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > 2)
        return QVariant();
    if (role == Qt::DisplayRole) {
        static const char *const keys[] = { QT_TR_NOOP("isdn_time"), QT_TR_NOOP("type"), QT_TR_NOOP("value") };
        return tr(keys[section]);
    }
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(Qt::AlignLeft);
    return QVariant();
}

QMimeData *MonitorEventModel::mimeData(const QModelIndexList &indexes) const
{
    // File order, whatever order the view shows.
    QModelIndexList sorted = indexes;
    std::sort(sorted.begin(), sorted.end(), [](const QModelIndex &a, const QModelIndex &b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    QString text;
    for (int k = 0; k < sorted.size(); ++k) {
        const QModelIndex &index = sorted.at(k);
        if (k > 0 && index.row() != sorted.at(k - 1).row())
            text.append(QLatin1Char('\n'));
        if (index.column() != 0)
            text.append(QLatin1Char('\t'));
        text.append(data(index, Qt::DisplayRole).toString());
    }
    auto *mime = new QMimeData;
    mime->setText(text);
    return mime;
}

bool MonitorEventModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_records.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_records.remove(row, count);
    ++m_rowsVersion;
    // Ranks keep their order without the removed rows, numbered anew from 0
    // so that they stay positions; cached texts are keyed by row and would
    // now name the wrong records.
    if (row < m_order.position.size()) {
        QVector<quint32> &position = m_order.position;
        const int before = position.size();
        position.remove(row, qMin(count, before - row));
        QVector<int> atPosition(before, -1);
        for (int r = 0; r < position.size(); ++r) {
            if (position.at(r) < static_cast<quint32>(before))
                atPosition[static_cast<int>(position.at(r))] = r;
        }
        quint32 next = 0;
        for (int r : qAsConst(atPosition)) {
            if (r >= 0)
                position[r] = next++;
        }
    }
    for (CachedText &slot : m_textCache)
        slot.row = -1;
    endRemoveRows();
    return true;
}

Qt::ItemFlags MonitorEventModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractListModel::flags(index);
    if (index.isValid() && index.column() == 0)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

void MonitorEventModel::updateParser()
{
    if (!m_records.isEmpty())
        emit dataChanged(index(0, 0), index(m_records.size() - 1, 2));
    emit typesChanged();
}
