#include "tracescope/monitor_event_model.h"

#include "tracescope/trace_parser.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QItemSelection>
#include <QMimeData>
#include <QSet>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstring>
#include <numeric>
#include <vector>

namespace {

const int kTextCacheSize = 1024;

// Hands the scratch memory of a large sort back to the system. glibc keeps
// freed blocks below its (self-raising) mmap threshold in the heap, which
// would otherwise leave tens of bytes per record resident after each sort.
void releaseScratchMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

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

MonitorEventModel::~MonitorEventModel() = default;

void MonitorEventModel::dropKeys()
{
    for (CachedText &slot : m_textCache) {
        slot.row = -1;
        slot.text.clear();
    }
    m_order = SortOrder();
}

void MonitorEventModel::loadFile(const QString &path)
{
    beginResetModel();
    m_records.clear();
    m_types.reset();
    dropKeys();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly) && !readTlog(&file, &m_records))
        qWarning("MonitorEventModel: loadFile: %s holds more records than a table can keep",
            qPrintable(QDir::toNativeSeparators(path)));
    for (const MonitorEvent &e : qAsConst(m_records))
        m_types.set(e.type());
    endResetModel();
    emit typesChanged();
}

void MonitorEventModel::appendEvent(const MonitorEvent &event)
{
    const int row = m_records.size();
    beginInsertRows(QModelIndex(), row, row);
    m_records.append(event);
    m_types.set(event.type());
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

namespace {

// The first 16 bytes of a text, big-endian, so that most comparisons of a
// sort are settled without touching the texts.
struct TextPrefix
{
    quint64 high = 0;
    quint64 low = 0;
    quint32 row = 0;
};

TextPrefix prefixOf(const char *text, int length, int row)
{
    TextPrefix p;
    p.row = static_cast<quint32>(row);
    for (int k = 0; k < 16; ++k) {
        const quint64 byte = k < length ? static_cast<uchar>(text[k]) : 0;
        if (k < 8)
            p.high |= byte << (56 - 8 * k);
        else
            p.low |= byte << (56 - 8 * (k - 8));
    }
    return p;
}

} // namespace

void MonitorEventModel::makeOrder(int column) const
{
    if (column != 1 && column != 2)
        return;
    SortOrder &order = m_order;
    const int n = m_records.size();
    if (hasSortKeys(column))
        return;
    order = SortOrder();
    order.position.resize(n);
    if (column == 1) {
        // Few distinct names: rank them, then place the rows by counting.
        QVector<QPair<QByteArray, quint16>> named;
        for (int t = 0; t < 65536; ++t) {
            if (m_types.test(t))
                named.append({ m_parser->typeNameLatin1(static_cast<quint16>(t)), static_cast<quint16>(t) });
        }
        std::sort(named.begin(), named.end());
        QVector<quint32> typeRank(65536, 0);
        quint32 rank = 0;
        for (int k = 0; k < named.size(); ++k) {
            if (k > 0 && named[k].first != named[k - 1].first)
                ++rank;
            typeRank[named[k].second] = rank;
        }
        QVector<quint32> next(named.size() + 1, 0);
        for (const MonitorEvent &e : qAsConst(m_records))
            ++next[typeRank[e.type()] + 1];
        for (int k = 1; k < next.size(); ++k)
            next[k] += next[k - 1];
        for (int row = 0; row < n; ++row)
            order.position[row] = next[typeRank[m_records.at(row).type()]]++;
    } else if (column == 2) {
        // Every text once, each behind its length, in blocks kept only while
        // sorting. Texts of a hostile table may reach the formatter's cap on
        // every row, so nothing here is counted in 32 bits; and blocks, not
        // one growing buffer, so that no copy doubles the peak.
        const size_t blockSize = 1 << 20;
        std::vector<std::unique_ptr<char[]>> blocks;
        size_t used = 0;
        size_t room = 0;
        std::vector<const char *> texts(static_cast<size_t>(n));
        for (int row = 0; row < n; ++row) {
            const QByteArray text = valueKey(row);
            const quint32 length = static_cast<quint32>(text.size());
            const size_t need = sizeof length + length;
            if (used + need > room) {
                room = qMax(blockSize, need);
                blocks.emplace_back(new char[room]);
                used = 0;
            }
            char *at = blocks.back().get() + used;
            std::memcpy(at, &length, sizeof length);
            std::memcpy(at + sizeof length, text.constData(), length);
            texts[static_cast<size_t>(row)] = at;
            used += need;
        }
        auto textAt = [&](quint32 row) { return texts[row] + sizeof(quint32); };
        auto lengthOf = [&](quint32 row) {
            quint32 length;
            std::memcpy(&length, texts[row], sizeof length);
            return static_cast<int>(length);
        };
        std::vector<TextPrefix> rows(static_cast<size_t>(n));
        for (int row = 0; row < n; ++row)
            rows[static_cast<size_t>(row)] = prefixOf(textAt(row), lengthOf(row), row);
        std::sort(rows.begin(), rows.end(), [&](const TextPrefix &a, const TextPrefix &b) {
            if (a.high != b.high)
                return a.high < b.high;
            if (a.low != b.low)
                return a.low < b.low;
            const int la = lengthOf(a.row);
            const int lb = lengthOf(b.row);
            if (la > 16 || lb > 16) {
                const int c = std::memcmp(textAt(a.row), textAt(b.row), static_cast<size_t>(qMin(la, lb)));
                if (c != 0)
                    return c < 0;
            }
            return la != lb ? la < lb : a.row < b.row;
        });
        for (int k = 0; k < n; ++k)
            order.position[static_cast<int>(rows[static_cast<size_t>(k)].row)] = static_cast<quint32>(k);
    }
    order.column = column;
    order.valid = true;
    order.generation = m_parser->generation();
    releaseScratchMemory();
}

QVector<int> MonitorEventModel::sortedRows(int column) const
{
    const int n = m_records.size();
    QVector<int> rows(n);
    if (column != 1 && column != 2) {
        std::iota(rows.begin(), rows.end(), 0);
        return rows;
    }
    makeOrder(column);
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
    // Ranks keep their order without the removed rows; cached texts are
    // keyed by row and would now name the wrong records.
    if (row < m_order.position.size())
        m_order.position.remove(row, qMin(count, m_order.position.size() - row));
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

MonitorEventFilterModel::MonitorEventFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSortRole(MonitorEventModel::SortKeyRole);
}

void MonitorEventFilterModel::setSourceModel(QAbstractItemModel *model)
{
    if (m_events)
        disconnect(m_events, nullptr, this, nullptr);
    m_events = qobject_cast<MonitorEventModel *>(model);
    m_rows.clear();
    m_shownAt.clear();
    m_stale = true;
    QSortFilterProxyModel::setSourceModel(model);
    if (!m_events)
        return;
    // The base class would keep a mapping of its own and sort it on every
    // change; its handlers give way to ours (it keeps watching for the
    // model's end). The model never moves its rows nor changes its layout.
    disconnect(model, &QAbstractItemModel::dataChanged, this, nullptr);
    disconnect(model, &QAbstractItemModel::headerDataChanged, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsInserted, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsRemoved, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, nullptr);
    disconnect(model, &QAbstractItemModel::rowsMoved, this, nullptr);
    disconnect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, nullptr);
    disconnect(model, &QAbstractItemModel::layoutChanged, this, nullptr);
    disconnect(model, &QAbstractItemModel::modelAboutToBeReset, this, nullptr);
    disconnect(model, &QAbstractItemModel::modelReset, this, nullptr);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &MonitorEventFilterModel::sourceAboutToBeReset);
    connect(model, &QAbstractItemModel::modelReset, this, &MonitorEventFilterModel::sourceReset);
    connect(model, &QAbstractItemModel::rowsInserted, this, &MonitorEventFilterModel::sourceRowsInserted);
    connect(
        model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MonitorEventFilterModel::sourceRowsAboutToBeRemoved);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &MonitorEventFilterModel::sourceRowsRemoved);
    connect(model, &QAbstractItemModel::dataChanged, this, &MonitorEventFilterModel::sourceDataChanged);
    connect(model, &QAbstractItemModel::headerDataChanged, this, &QAbstractItemModel::headerDataChanged);
    connect(m_events, &MonitorEventModel::typesChanged, this, &MonitorEventFilterModel::refreshAcceptedTypes);
}

void MonitorEventFilterModel::ensureRows() const
{
    if (!m_stale)
        return;
    m_stale = false;
    const int n = m_events->rowCount();
    const int column = m_sortColumn > 2 ? -1 : m_sortColumn;
    // The model's order for the column, filtered in place.
    if (column > 0) {
        m_rows = m_events->sortedRows(column);
    } else {
        m_rows.resize(n);
        std::iota(m_rows.begin(), m_rows.end(), 0);
    }
    if (!m_filter.isEmpty()) {
        const QModelIndex root;
        int kept = 0;
        for (int k = 0; k < m_rows.size(); ++k) {
            if (filterAcceptsRow(m_rows.at(k), root))
                m_rows[kept++] = m_rows.at(k);
        }
        m_rows.resize(kept);
    }
    // Descending is the exact reverse, ties included.
    if (column >= 0 && m_sortOrder == Qt::DescendingOrder)
        std::reverse(m_rows.begin(), m_rows.end());
    m_rows.squeeze();
    indexShownRows(n);
}

void MonitorEventFilterModel::indexShownRows(int sourceRows) const
{
    m_shownAt.fill(-1, sourceRows);
    for (int k = 0; k < m_rows.size(); ++k)
        m_shownAt[m_rows.at(k)] = k;
}

void MonitorEventFilterModel::relayout()
{
    if (!ownsRows()) {
        invalidate();
        return;
    }
    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QVector<QPair<int, int>> sources; // source row and column
    sources.reserve(before.size());
    for (const QModelIndex &index : before) {
        const QModelIndex source = mapToSource(index);
        sources.append({ source.isValid() ? source.row() : -1, index.column() });
    }
    m_stale = true;
    ensureRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (const auto &source : qAsConst(sources)) {
        const int shown = source.first >= 0 && source.first < m_shownAt.size() ? m_shownAt.at(source.first) : -1;
        after.append(shown >= 0 ? createIndex(shown, source.second) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged(QList<QPersistentModelIndex>(), QAbstractItemModel::VerticalSortHint);
}

bool MonitorEventFilterModel::showsBefore(int sourceA, int sourceB) const
{
    const int column = m_sortColumn > 2 ? -1 : m_sortColumn;
    if (column < 0)
        return sourceA < sourceB;
    if (m_sortOrder == Qt::DescendingOrder)
        std::swap(sourceA, sourceB);
    return m_events->sortsBefore(sourceA, sourceB, column);
}

void MonitorEventFilterModel::sourceAboutToBeReset() { beginResetModel(); }

void MonitorEventFilterModel::sourceReset()
{
    m_rows.clear();
    m_shownAt.clear();
    m_stale = true;
    endResetModel();
}

void MonitorEventFilterModel::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || m_stale)
        return;
    const int count = last - first + 1;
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
    indexShownRows(m_events->rowCount());
}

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
        int start = k;
        while (start > 0 && m_rows.at(start - 1) >= first && m_rows.at(start - 1) <= last)
            --start;
        beginRemoveRows(QModelIndex(), start, k);
        m_rows.remove(start, k - start + 1);
        endRemoveRows();
        k = start - 1;
    }
    indexShownRows(m_shownAt.size());
}

void MonitorEventFilterModel::sourceRowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || m_stale)
        return;
    const int count = last - first + 1;
    for (int &row : m_rows) {
        if (row > last)
            row -= count;
    }
    indexShownRows(m_events->rowCount());
}

void MonitorEventFilterModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
    if (m_stale || !topLeft.isValid() || !bottomRight.isValid())
        return;
    // New texts may move rows when the view is sorted by them.
    if (m_sortColumn > 0 && m_sortColumn <= 2 && topLeft.column() <= m_sortColumn
        && m_sortColumn <= bottomRight.column()) {
        relayout();
        return;
    }
    if (m_rows.isEmpty())
        return;
    if (topLeft.row() == bottomRight.row()) {
        const int shown = m_shownAt.value(topLeft.row(), -1);
        if (shown >= 0)
            emit dataChanged(createIndex(shown, topLeft.column()), createIndex(shown, bottomRight.column()));
        return;
    }
    emit dataChanged(createIndex(0, topLeft.column()), createIndex(m_rows.size() - 1, bottomRight.column()));
}

void MonitorEventFilterModel::sort(int column, Qt::SortOrder order)
{
    if (!ownsRows()) {
        QSortFilterProxyModel::sort(column, order);
        return;
    }
    if (column > 0 && column <= 2)
        m_events->prepareSort(column);
    m_sortColumn = column;
    m_sortOrder = order;
    relayout();
    releaseScratchMemory();
}

QModelIndex MonitorEventFilterModel::mapToSource(const QModelIndex &proxyIndex) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::mapToSource(proxyIndex);
    if (!proxyIndex.isValid() || proxyIndex.model() != this)
        return QModelIndex();
    ensureRows();
    if (proxyIndex.row() >= m_rows.size())
        return QModelIndex();
    return m_events->index(m_rows.at(proxyIndex.row()), proxyIndex.column());
}

QModelIndex MonitorEventFilterModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::mapFromSource(sourceIndex);
    if (!sourceIndex.isValid() || sourceIndex.model() != m_events.data())
        return QModelIndex();
    ensureRows();
    const int shown = m_shownAt.value(sourceIndex.row(), -1);
    return shown >= 0 ? createIndex(shown, sourceIndex.column()) : QModelIndex();
}

QItemSelection MonitorEventFilterModel::mapSelectionToSource(const QItemSelection &selection) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::mapSelectionToSource(selection);
    return QAbstractProxyModel::mapSelectionToSource(selection);
}

QItemSelection MonitorEventFilterModel::mapSelectionFromSource(const QItemSelection &selection) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::mapSelectionFromSource(selection);
    return QAbstractProxyModel::mapSelectionFromSource(selection);
}

QModelIndex MonitorEventFilterModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::index(row, column, parent);
    ensureRows();
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column > 2)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex MonitorEventFilterModel::parent(const QModelIndex &child) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::parent(child);
    return QModelIndex();
}

QModelIndex MonitorEventFilterModel::sibling(int row, int column, const QModelIndex &idx) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::sibling(row, column, idx);
    return idx.isValid() ? index(row, column) : QModelIndex();
}

int MonitorEventFilterModel::rowCount(const QModelIndex &parent) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::rowCount(parent);
    ensureRows();
    return parent.isValid() ? 0 : m_rows.size();
}

int MonitorEventFilterModel::columnCount(const QModelIndex &parent) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::columnCount(parent);
    return parent.isValid() ? 0 : m_events->columnCount();
}

bool MonitorEventFilterModel::hasChildren(const QModelIndex &parent) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::hasChildren(parent);
    return !parent.isValid() && rowCount() > 0;
}

QVariant MonitorEventFilterModel::data(const QModelIndex &index, int role) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::data(index, role);
    return m_events->data(mapToSource(index), role);
}

bool MonitorEventFilterModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!ownsRows())
        return QSortFilterProxyModel::setData(index, value, role);
    return m_events->setData(mapToSource(index), value, role);
}

QVariant MonitorEventFilterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical) {
        ensureRows();
        return section >= 0 && section < m_rows.size() ? m_events->headerData(m_rows.at(section), orientation, role)
                                                       : QVariant();
    }
    return m_events->headerData(section, orientation, role);
}

QMimeData *MonitorEventFilterModel::mimeData(const QModelIndexList &indexes) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::mimeData(indexes);
    QModelIndexList sources;
    sources.reserve(indexes.size());
    for (const QModelIndex &index : indexes)
        sources.append(mapToSource(index));
    return m_events->mimeData(sources);
}

bool MonitorEventFilterModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (!ownsRows())
        return QSortFilterProxyModel::insertRows(row, count, parent);
    return false; // records come only from files and appended events
}

bool MonitorEventFilterModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (!ownsRows())
        return QSortFilterProxyModel::removeRows(row, count, parent);
    ensureRows();
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_rows.size())
        return false;
    // Shown rows need not be neighbours in the file: each goes on its own,
    // the last in the file first so that the others keep their numbers.
    QVector<int> rows = m_rows.mid(row, count);
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int source : qAsConst(rows))
        m_events->removeRows(source, 1);
    return true;
}

void MonitorEventFilterModel::fetchMore(const QModelIndex &parent)
{
    if (!ownsRows())
        QSortFilterProxyModel::fetchMore(parent);
}

bool MonitorEventFilterModel::canFetchMore(const QModelIndex &parent) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::canFetchMore(parent);
    return false;
}

Qt::ItemFlags MonitorEventFilterModel::flags(const QModelIndex &index) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::flags(index);
    return m_events->flags(mapToSource(index));
}

QModelIndex MonitorEventFilterModel::buddy(const QModelIndex &index) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::buddy(index);
    return index;
}

QModelIndexList MonitorEventFilterModel::match(
    const QModelIndex &start, int role, const QVariant &value, int hits, Qt::MatchFlags flags) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::match(start, role, value, hits, flags);
    return QAbstractItemModel::match(start, role, value, hits, flags);
}

QSize MonitorEventFilterModel::span(const QModelIndex &index) const
{
    if (!ownsRows())
        return QSortFilterProxyModel::span(index);
    return QSize(1, 1);
}

void MonitorEventFilterModel::makeAcceptedTypes(std::bitset<65536> *accepted) const
{
    accepted->reset();
    if (m_filter.isEmpty())
        return;
    const QByteArray wanted = m_filter.toLatin1();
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
    makeAcceptedTypes(&m_accepted);
    // A full rebuild: refiltering row by row inserts the rows that come
    // back one run at a time, which takes minutes on a large file with
    // interleaved types.
    relayout();
    releaseScratchMemory();
}

void MonitorEventFilterModel::refreshAcceptedTypes()
{
    // Type names change with the parser table; the filter keeps its text, so
    // the set of codes it stands for may change.
    std::bitset<65536> accepted;
    makeAcceptedTypes(&accepted);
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
    const QVariant record = sourceModel()->index(sourceRow, 0, sourceParent).data(MonitorEventModel::RecordRole);
    if (!record.canConvert<MonitorEvent>())
        return false;
    return record.value<MonitorEvent>().typeName() == m_filter;
}

bool MonitorEventFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (m_events && left.model() == m_events && right.model() == m_events && left.column() == right.column())
        return m_events->sortsBefore(left.row(), right.row(), left.column());
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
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
        c = a.toString().compare(b.toString());
    }
    return c != 0 ? c < 0 : left.row() < right.row(); // equal keys keep source order
}
