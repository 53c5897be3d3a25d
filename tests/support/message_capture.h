// Collects what Qt's message handler receives (debug lines, warnings) while
// an object of this class lives, so tests can look for a warning.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace zq::test {

// Qt's handler is a plain function without a context pointer, so the lines and their mutex are
// static and shared by all objects. Nested captures must end in reverse order to restore the right
// handler.
class MessageCapture
{
public:
    MessageCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        // Cleared before the handler goes in, so lines from an earlier capture don't count.
        store().clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }
    bool contains(const QString &part) const
    {
        // Searches a copy, so the mutex isn't held during the search.
        const QStringList all = lines();
        for (const QString &line : all)
            if (line.contains(part))
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &msg)
    {
        // Messages can come from any thread. They are stored only, not passed to the previous
        // handler.
        std::lock_guard<std::mutex> lock(mutex());
        store() << msg;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList &store()
    {
        static QStringList s;
        return s;
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace zq::test
