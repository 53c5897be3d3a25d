// Catches what is written to file descriptor 2 while an object lives (a
// library that prints to standard error), for tests that want it empty.
#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace zq::test {

class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        char path[] = "/tmp/zq_stderr_XXXXXX";
        m_fd = mkstemp(path);
        m_path = QByteArray(path);
        m_saved = dup(2);
        if (m_fd >= 0)
            dup2(m_fd, 2);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    // Ends the capture (once) and gives what was written.
    QByteArray text()
    {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
            QFile file(QString::fromLocal8Bit(m_path));
            if (file.open(QIODevice::ReadOnly))
                m_text = file.readAll();
            close(m_fd);
            unlink(m_path.constData());
        }
        return m_text;
    }

private:
    int m_fd = -1;
    int m_saved = -1;
    QByteArray m_path;
    QByteArray m_text;
};

} // namespace zq::test
