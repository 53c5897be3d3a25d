/*
 * Wraps one file descriptor for reading lines and writing text. Open first closes what the object
 * held, and Printf formats into a fixed buffer that it hands to Write. Without an open file Seek
 * does nothing and the read and write calls return false.
 */
#include "zqflash/zqisdn/capi_trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace zq::flash {

CapiTraceFile::~CapiTraceFile() { Close(); }

bool CapiTraceFile::Open(const QString &name, int style, int mode)
{
    Close();
    const QByteArray path = name.toLocal8Bit();
    m_style = style;
    // Deleting leaves the object closed; the result tells whether unlink succeeded.
    if (style == kDelete)
        return ::unlink(path.constData()) == 0;
    const int flags = style == kAppend ? (O_RDWR | O_CREAT | O_APPEND) : style;
    m_fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    return m_fd >= 0;
}

void CapiTraceFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void CapiTraceFile::Seek(long offset)
{
    if (m_fd >= 0 && ::lseek(m_fd, offset, SEEK_SET) < 0)
        ::lseek(m_fd, 0, SEEK_SET);
}

bool CapiTraceFile::ReadLine(char *buffer, int size)
{
    if (m_fd < 0 || size < 1)
        return false;
    int n = 0;
    char c;
    bool any = false;
    while (n < size - 1 && ::read(m_fd, &c, 1) == 1) {
        any = true;
        // A carriage return on its own still gives true with an empty buffer, so a blank line
        // differs from the end of the file.
        if (c == '\r') {
            char skip;
            if (::read(m_fd, &skip, 1) != 1)
                break;
            break;
        }
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = 0;
    return any;
}

bool CapiTraceFile::Write(const char *text, int length)
{
    if (m_fd < 0 || !text)
        return false;
    std::size_t left = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
    // write may take fewer bytes than asked, so the rest is offered again.
    while (left > 0) {
        const ssize_t w = ::write(m_fd, text, left);
        if (w <= 0)
            return false;
        text += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

bool CapiTraceFile::Printf(const char *format, ...)
{
    char buffer[kFormatBuffer];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return false;
    return Write(buffer, n < kFormatBuffer ? n : kFormatBuffer - 1);
}

} // namespace zq::flash
