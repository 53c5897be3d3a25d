// The logger and its two backends.
#include "shared/qmrv_logger.h"

#include "shared/qmrv_clock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QTextStream>
#include <QThread>

#include <cstdio>

// Takes messages through print(), drops those below the threshold and hands the rest to each
// backend still alive. A backend builds its line with the shared formatLine(), which adds the time
// and escapes control characters, then writes it to standard error or to a file opened once in its
// constructor. The threshold and the backend list have no lock, so they must be used from one
// thread, the logger's own; other threads reach print() by a queued call.
class QmrvLoggerPrivate
{
public:
    QmrvLogger::Level threshold = QmrvLogger::Info;
    QList<QPointer<QmrvLoggerBackend>> backends;
};

class QmrvFileLoggerBackendPrivate
{
public:
    // Declared before the stream and so destroyed after it: the stream may still flush into the
    // file while it is being destroyed.
    QFile file;
    // The system locale's codec, as the file's readers expect.
    QTextStream stream;
};

namespace {

QString isoNow() { return QLocale::c().toString(zq::currentDateTime(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")); }

QString levelTag(QmrvLogger::Level level)
{
    switch (level) {
    case QmrvLogger::Info:
        return QStringLiteral("[i]");
    case QmrvLogger::Warning:
        return QStringLiteral("[w]");
    case QmrvLogger::Error:
        return QStringLiteral("[e]");
    case QmrvLogger::Fatal:
        return QStringLiteral("[f]");
    }
    // Reached by values outside the enum: 7 gets this tag, and being above Fatal it also passes
    // each named threshold.
    return QStringLiteral("[?]");
}

// A tab becomes \x09 and a delete character \x7f; characters above 0x7f pass unchanged.
QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QmrvLogger::QmrvLogger()
    : d(std::make_unique<QmrvLoggerPrivate>())
{
    // Queued calls of print() carry the level.
    qRegisterMetaType<QmrvLogger::Level>();
}

QmrvLogger::~QmrvLogger() = default;

QmrvLogger *QmrvLogger::instance()
{
    // Made once even when threads race for it; moved to the application's
    // thread, since a logger left in a worker would never run queued calls.
    static QmrvLogger *const logger = [] {
        // Made in the calling thread, which is the one allowed to move it away; without an
        // application object it stays there.
        auto *made = new QmrvLogger;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return logger;
}

QmrvLogger::Level QmrvLogger::threshold() const { return d->threshold; }

void QmrvLogger::setThreshold(Level level) { d->threshold = level; }

void QmrvLogger::addBackend(QmrvLoggerBackend *backend)
{
    // A backend added twice would write each message twice.
    if (backend && !d->backends.contains(backend))
        d->backends.append(backend);
}

void QmrvLogger::removeBackend(QmrvLoggerBackend *backend) { d->backends.removeAll(backend); }

void QmrvLogger::print(QmrvLogger::Level level, const QString &module, const QString &text)
{
    // Relies on the numeric order of the levels: at Warning (1), Info (0) is dropped and Warning
    // itself passes.
    if (level < d->threshold)
        return;
    d->backends.removeAll(nullptr);
    // The loop runs over a copy, so a backend may add or remove backends from its write(); one
    // deleted meanwhile is caught by the null test.
    const QList<QPointer<QmrvLoggerBackend>> backends = d->backends;
    for (const QPointer<QmrvLoggerBackend> &backend : backends)
        if (backend)
            backend->write(level, module, text);
}

QmrvLoggerBackend::QmrvLoggerBackend(QObject *parent)
    : QObject(parent)
{
}

QString QmrvLoggerBackend::formatLine(QmrvLogger::Level level, const QString &module, const QString &text)
{
    return isoNow() + QLatin1Char(' ') + levelTag(level) + QLatin1Char(' ') + escapeControls(module)
        + QLatin1String(": ") + escapeControls(text);
}

QmrvStdErrLoggerBackend::QmrvStdErrLoggerBackend(QObject *parent)
    : QmrvLoggerBackend(parent)
{
}

void QmrvStdErrLoggerBackend::write(QmrvLogger::Level level, const QString &module, const QString &text)
{
    // The message is an argument and not the format, so percent signs in it print as they are.
    std::fprintf(stderr, "%s\n", formatLine(level, module, text).toLocal8Bit().constData());
}

QmrvFileLoggerBackend::QmrvFileLoggerBackend(const QString &fileName, QObject *parent)
    : QmrvLoggerBackend(parent)
    , d(std::make_unique<QmrvFileLoggerBackendPrivate>())
{
    d->file.setFileName(fileName);
    if (!d->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qDebug().noquote() << QStringLiteral("QmrvFileLoggerBackend: open %1: %2").arg(fileName, d->file.errorString());
        // The file stays closed, which is what write() tests before touching the stream.
        return;
    }
    d->stream.setDevice(&d->file);
    // "Loggin startet" is what readers of these files look for: kept as it is.
    d->stream << QLatin1String("Loggin startet at ") << isoNow() << Qt::endl;
}

QmrvFileLoggerBackend::~QmrvFileLoggerBackend() = default;

void QmrvFileLoggerBackend::write(QmrvLogger::Level level, const QString &module, const QString &text)
{
    if (!d->file.isOpen())
        return;
    d->stream << formatLine(level, module, text) << Qt::endl;
}
