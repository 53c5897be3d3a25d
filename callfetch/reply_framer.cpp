#include "callfetch/reply_framer.h"

#include <algorithm>

namespace callfetch {

ReplyFramer::Result ReplyFramer::add(const char *bytes, std::size_t count)
{
    if (m_failed)
        return TooLong;
    m_buffer.append(bytes, count);
    // Check every line that ends in the new bytes, and the open rest.
    std::size_t lineStart = std::max(m_start, m_checked);
    for (;;) {
        const std::size_t lf = m_buffer.find('\n', lineStart);
        if (lf == std::string::npos)
            break;
        if (lf + 1 - lineStart > MaxLine) {
            m_failed = true;
            return TooLong;
        }
        lineStart = lf + 1;
    }
    m_checked = lineStart;
    if (m_buffer.size() - lineStart > MaxLine) {
        m_failed = true;
        return TooLong;
    }
    return hasLine() ? LineReady : NeedMore;
}

bool ReplyFramer::hasLine() const { return !m_failed && m_buffer.find('\n', m_start) != std::string::npos; }

std::string ReplyFramer::takeLine()
{
    const std::size_t lf = m_buffer.find('\n', m_start);
    if (m_failed || lf == std::string::npos)
        return std::string();
    // Servers that end lines with CR LF are read like those that send LF.
    const std::size_t end = lf > m_start && m_buffer[lf - 1] == '\r' ? lf - 1 : lf;
    std::string line = m_buffer.substr(m_start, end - m_start);
    m_start = lf + 1;
    if (m_start == m_buffer.size() || m_start > 4 * MaxLine) {
        m_buffer.erase(0, m_start);
        m_checked -= std::min(m_checked, m_start);
        m_start = 0;
    }
    return line;
}

} // namespace callfetch
