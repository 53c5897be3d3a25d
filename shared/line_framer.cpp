#include "shared/line_framer.h"

#include <cstring>

LineFramer::LineFramer(int maxLineLength)
    : m_maxLineLength(maxLineLength)
{
}

void LineFramer::append(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const int from = m_buffer.size();
    m_buffer.append(bytes);
    // Only the new bytes are searched: a long partial line that trickles in
    // is scanned once, not again with every piece.
    const void *feed = ::memrchr(m_buffer.constData() + from, '\n', size_t(bytes.size()));
    if (feed)
        m_completeEnd = int(static_cast<const char *>(feed) - m_buffer.constData()) + 1;
}

bool LineFramer::takeLine(QByteArray *line)
{
    if (m_start >= m_completeEnd)
        return false;
    const int feed = m_buffer.indexOf('\n', m_start);
    *line = m_buffer.mid(m_start, feed + 1 - m_start);
    m_start = feed + 1;
    if (m_start == m_buffer.size()) {
        clear();
    } else if (m_start > 65536 && m_start > m_buffer.size() / 2) {
        m_buffer.remove(0, m_start);
        m_completeEnd -= m_start;
        m_start = 0;
    }
    return true;
}

void LineFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_completeEnd = 0;
}
