// The process-wide logger: messages at or above a threshold go to a list of
// backends (standard error, an appended text file). Calls from other threads
// go through a queued connection to print().
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QmrvLoggerBackend;
class QmrvLoggerPrivate;
class QmrvFileLoggerBackendPrivate;

class QmrvLogger : public QObject
{
    Q_OBJECT
public:
    // A fixed underlying type: any int (an unknown level 7) is a valid value.
    enum Level : int { Info = 0, Warning = 1, Error = 2, Fatal = 3 };
    Q_ENUM(Level)

    // The single logger, made on first use from any thread; it lives in the
    // application object's thread and is never deleted.
    static QmrvLogger *instance();

    Level threshold() const;
    void setThreshold(Level level);

    // Backends in the order they were added; they stay owned by their parent
    // and drop out of the list when deleted.
    void addBackend(QmrvLoggerBackend *backend);
    void removeBackend(QmrvLoggerBackend *backend);

public slots:
    void print(QmrvLogger::Level level, const QString &module, const QString &text);

private:
    QmrvLogger();
    ~QmrvLogger() override;
    std::unique_ptr<QmrvLoggerPrivate> d;
};

class QmrvLoggerBackend : public QObject
{
    Q_OBJECT
public:
    explicit QmrvLoggerBackend(QObject *parent = nullptr);

    // Writes one line.
    virtual void write(QmrvLogger::Level level, const QString &module, const QString &text) = 0;

protected:
    // "<local ISO time> [i] module: text", control characters written as
    // \r, \n or \xNN so that a message always stays on its line.
    static QString formatLine(QmrvLogger::Level level, const QString &module, const QString &text);
};

class QmrvStdErrLoggerBackend : public QmrvLoggerBackend
{
    Q_OBJECT
public:
    explicit QmrvStdErrLoggerBackend(QObject *parent = nullptr);

    // In the locale's encoding.
    void write(QmrvLogger::Level level, const QString &module, const QString &text) override;
};

class QmrvFileLoggerBackend : public QmrvLoggerBackend
{
    Q_OBJECT
public:
    // Appends to fileName, starting with a "Loggin startet at" line; a file
    // that cannot be opened makes a backend that writes nothing.
    explicit QmrvFileLoggerBackend(const QString &fileName, QObject *parent = nullptr);

    // Flushed, so each line is on disk when print() returns.
    void write(QmrvLogger::Level level, const QString &module, const QString &text) override;

    ~QmrvFileLoggerBackend() override;

private:
    std::unique_ptr<QmrvFileLoggerBackendPrivate> d;
};
