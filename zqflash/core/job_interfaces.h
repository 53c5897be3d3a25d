// What the flasher's jobs see of the windows around them. The core runs on
// QtCore only; the progress dialog, the message boxes, the log list and the
// language module implement these, and tests put fakes in their place.
//
// The flasher has one thread: every wait polls the clock through a
// WaitContext, lets window messages run and checks the status sink's cancel
// flag. Errors inside the core are TXErr exceptions; none of these calls
// may throw, and the job catches every TXErr before control returns to Qt.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <map>

namespace zq::flash {

// The progress dialog: a text, a gauge over a range and the user's cancel.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    virtual void setText(const QString &text) = 0;
    // low == high shows no gauge.
    virtual void setRange(int low, int high) = 0;
    // Moves the gauge and lets waiting window messages run.
    virtual void setProgress(int value) = 0;
    virtual void enableCancel(bool enabled) = 0;
    virtual bool isCancelled() const = 0;
};

// The clock and the message pump of every wait. Pollers are run by pump()
// (an open ISDN link registers one to handle its pending CAPI messages).
class WaitContext
{
public:
    virtual ~WaitContext() = default;
    // Monotonic milliseconds.
    virtual qint64 now() const = 0;
    // Blocks for up to ms milliseconds (a fake clock just advances).
    virtual void sleep(int ms) = 0;
    // Lets waiting window messages run, then the pollers.
    virtual void pump() = 0;
    // Blocks until fd is readable or ms have passed; true when readable.
    virtual bool waitReadable(int fd, int ms);
    // Blocks until fd takes bytes or ms have passed; true when writable.
    virtual bool waitWritable(int fd, int ms);

    int addPoller(std::function<void()> poller);
    void removePoller(int id);

protected:
    void runPollers();

private:
    std::map<int, std::function<void()>> m_pollers;
    int m_nextPoller = 1;
};

// The real clock; pump() runs the Qt event loop once.
class SteadyWaitContext : public WaitContext
{
public:
    qint64 now() const override;
    void sleep(int ms) override;
    void pump() override;
};

// Message boxes. Texts are shown as plain text, never as rich text.
class UserPrompt
{
public:
    enum class Icon { Information, Exclamation, Question, Stop };
    enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~UserPrompt() = default;
    // The owner window's title, or a null text when the box has no owner.
    virtual QString ownerTitle() const { return QString(); }
    virtual Answer message(const QString &caption, const QString &text, Icon icon, Buttons buttons) = 0;
};

// The main window's log list.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void addLine(const QString &line) = 0;
    virtual int lineCount() const = 0;
    virtual void clear() = 0;
    // The separator line of every part of the flasher: 37 dashes.
    static QString separator() { return QString(37, QLatin1Char('-')); }
};

// User texts by number (the language module).
class TextTable
{
public:
    virtual ~TextTable() = default;
    // The text with that number, or a null text when the table has none.
    virtual QString text(int number) const = 0;
};

// A TextTable held in memory.
class MapTextTable : public TextTable
{
public:
    void insert(int number, const QString &text) { m_texts[number] = text; }
    QString text(int number) const override;

private:
    std::map<int, QString> m_texts;
};

} // namespace zq::flash
