// The header state record: read whole and checked before anything changes,
// then applied in visual order, since moving sections in logical order can
// disturb sections already placed.
#include "shared/qmrv_header_state.h"

#include <QHeaderView>
#include <QVector>

namespace {

const qint16 headerStateVersion = 1;

struct SectionState
{
    qint16 visualIndex = 0;
    qint16 size = 0;
    bool hidden = false;
};

} // namespace

QDataStream &operator<<(QDataStream &stream, const QHeaderView &header)
{
    const int count = header.count();
    stream << headerStateVersion << qint16(header.sortIndicatorSection()) << qint16(header.sortIndicatorOrder())
           << qint16(count);
    for (int i = 0; i < count; ++i)
        stream << qint16(header.visualIndex(i)) << qint16(header.sectionSize(i)) << header.isSectionHidden(i);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QHeaderView &header)
{
    qint16 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok)
        return stream;
    if (version != headerStateVersion) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return stream;
    }
    qint16 sortSection = 0;
    qint16 sortOrder = 0;
    qint16 count = 0;
    stream >> sortSection >> sortOrder >> count;
    if (stream.status() != QDataStream::Ok)
        return stream;
    const int n = header.count();
    // A sort section of -1 is what a header without a sort indicator saves.
    if (count != n || (sortOrder != Qt::AscendingOrder && sortOrder != Qt::DescendingOrder) || sortSection < -1
        || sortSection >= n) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return stream;
    }
    QVector<SectionState> sections(n);
    QVector<int> logicalAt(n, -1);
    for (int i = 0; i < n; ++i) {
        SectionState &s = sections[i];
        stream >> s.visualIndex >> s.size >> s.hidden;
        if (stream.status() != QDataStream::Ok)
            return stream;
        if (s.visualIndex < 0 || s.visualIndex >= n || logicalAt[s.visualIndex] != -1) {
            stream.setStatus(QDataStream::ReadCorruptData);
            return stream;
        }
        logicalAt[s.visualIndex] = i;
    }

    header.setSortIndicator(sortSection, Qt::SortOrder(sortOrder));
    for (int v = 0; v < n; ++v)
        header.moveSection(header.visualIndex(logicalAt[v]), v);
    for (int i = 0; i < n; ++i) {
        // A hidden section is saved with size 0 (its size while hidden): it
        // keeps the width it has, or it would come back with no width when shown.
        if (!sections[i].hidden || sections[i].size != 0)
            header.resizeSection(i, sections[i].size);
        header.setSectionHidden(i, sections[i].hidden);
    }
    return stream;
}
