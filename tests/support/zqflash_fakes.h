// Stand-ins for the windows around the flasher's core in tests: a fake
// clock that advances only when the code under test waits, a status sink
// that records and can cancel, a prompt with scripted answers, a log.
#pragma once

#include "zqflash/core/job_interfaces.h"

#include <QStringList>

#include <deque>
#include <functional>

namespace zq::test {

// now() moves only through sleep() and unreadable waits, so a 60 s time-out
// passes at once. onPump runs at every pump, after the pollers: a test can
// cancel, feed a line or advance the clock there.
class FakeWaitContext : public zq::flash::WaitContext
{
public:
    qint64 now() const override { return m_now; }
    void sleep(int ms) override;
    void pump() override;
    // Polls fd without blocking; when it is not readable the clock moves on
    // by ms as if the wait had passed.
    bool waitReadable(int fd, int ms) override;
    bool waitWritable(int fd, int ms) override;

    void advance(qint64 ms) { m_now += ms; }
    int pumps() const { return m_pumps; }
    std::function<void()> onPump;

private:
    qint64 m_now = 1000000;
    int m_pumps = 0;
};

class RecordingStatus : public zq::flash::StatusSink
{
public:
    void setText(const QString &text) override { texts << text; }
    void setRange(int l, int h) override
    {
        low = l;
        high = h;
    }
    void setProgress(int value) override { progress << value; }
    void enableCancel(bool enabled) override { cancelEnabled = enabled; }
    bool isCancelled() const override { return cancelled; }

    QStringList texts;
    QList<int> progress;
    int low = 0, high = 0;
    bool cancelEnabled = true;
    bool cancelled = false;
};

// Answers from a script (Ok when it runs out); records every box.
class ScriptedPrompt : public zq::flash::UserPrompt
{
public:
    struct Box
    {
        QString caption, text;
        Icon icon;
        Buttons buttons;
    };
    QString ownerTitle() const override { return owner; }
    Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) override;

    QString owner; // null: no owner
    std::deque<Answer> answers;
    QList<Box> boxes;
};

class RecordingLog : public zq::flash::LogSink
{
public:
    void addLine(const QString &line) override { lines << line; }
    int lineCount() const override { return lines.size(); }
    void clear() override { lines.clear(); }
    QStringList lines;
};

} // namespace zq::test
