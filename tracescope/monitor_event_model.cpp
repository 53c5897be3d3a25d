#include "tracescope/monitor_event_model.h"

#include "tracescope/trace_parser.h"

#include <QBrush>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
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
