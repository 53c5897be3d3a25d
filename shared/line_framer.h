// Cuts the bytes received from a zqsock server into lines. A line ends with a
// line feed (a carriage return before it stays part of the line); a partial
// line waits for more bytes. Knows nothing of sockets, so that it can be fed
// from tables and fuzzers.
#pragma once

#include <QByteArray>

class LineFramer
{
public:
    // maxLineLength: the longest partial line that may wait for its line feed.
    explicit LineFramer(int maxLineLength);

    void append(const QByteArray &bytes);
    // The next complete line, with its line feed; false when none is held.
    bool takeLine(QByteArray *line);
    // The partial line after the last line feed grew past the limit: the
    // peer is not speaking the protocol.
    bool overflowed() const { return partialSize() > m_maxLineLength; }
    // Bytes appended and not yet taken.
    int pendingSize() const { return m_buffer.size() - m_start; }
    void clear();

private:
    int partialSize() const { return m_buffer.size() - qMax(m_start, m_completeEnd); }

    QByteArray m_buffer;
    int m_start = 0; // first byte not taken
    int m_completeEnd = 0; // just past the last line feed appended
    int m_maxLineLength;
};
