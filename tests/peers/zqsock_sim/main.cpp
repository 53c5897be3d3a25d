// zqsock_sim: a simulated zqsock server for the tests.
//
// Command line as the frontend starts the real server: -d -b <portbase>
// -l <lang> -E <stop event>, in any order; as the service control starts
// it: -s (background: ends on "zqsockstopevent" or "zqsocksastopevent" and
// records which), -i and -u (write or remove its systemd user unit, see
// service_files.h). Settings come from the
// environment: ZQSIM_TRANSCRIPT, ZQSIM_KNOBS, ZQSIM_LINE_PORT,
// ZQSIM_HTTP_PORT, ZQSIM_READY_FILE, ZQSIM_ARGS_FILE.
//
// Process-wide knobs: exit_after=<s> (exit_code=<n>), ignore_stop,
// flood=<KiB> (written to stdout and to stderr before listening).
// Connection knobs: see sim_server.cpp and the handlers.
#include "platform/named_event.h"
#include "service_files.h"
#include "sim_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Reads a port from the environment. An unset or empty variable gives the fallback; text that is
// no number, or a value outside 0 to 65535 such as 70000, gives false, and main() then ends with
// code 2.
bool envPort(const char *name, int fallback, int *port)
{
    const QByteArray v = qgetenv(name);
    if (v.isEmpty()) {
        *port = fallback;
        return true;
    }
    bool ok = false;
    *port = v.toInt(&ok);
    return ok && *port >= 0 && *port <= 65535;
}

// Writes straight to the descriptor and counts what write() accepted, as it may take less than
// asked: 10000 bytes go out as 4096, 4096 and 1808 if nothing is cut short. On a full blocking
// pipe it waits for the reader; an error ends it early.
void flood(int fd, qint64 bytes)
{
    const QByteArray chunk(4096, 'f');
    while (bytes > 0) {
        const ssize_t n = ::write(fd, chunk.constData(), size_t(qMin<qint64>(bytes, chunk.size())));
        if (n <= 0)
            return;
        bytes -= n;
    }
}

} // namespace

// Sets up in a fixed order: arguments, knobs and transcript, flood, unit file, stop events, ports,
// ready file, event loop. Its own failure codes are 2 for a bad argument or port variable, 3 for a
// port it cannot listen on and 4 for a stop event it cannot create.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    // Appends one JSON array per start, so repeated starts leave one line each. This comes before
    // parsing, so a start with an unknown argument is recorded too.
    if (const QByteArray path = qgetenv("ZQSIM_ARGS_FILE"); !path.isEmpty()) {
        QFile f(QString::fromLocal8Bit(path));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) + '\n');
    }

    // Stays -1 without -b, which selects the default ports and holds no extra ones.
    int portBase = -1;
    QString language;
    QStringList stopNames;
    bool installUnit = false;
    bool removeUnit = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // An option that lacks its value, such as a final "-b", matches none of the branches and
        // ends as an unknown argument.
        if (a == QLatin1String("-b") && i + 1 < args.size())
            portBase = args[++i].toInt();
        else if (a == QLatin1String("-l") && i + 1 < args.size())
            language = args[++i];
        else if (a == QLatin1String("-E") && i + 1 < args.size())
            stopNames << args[++i];
        else if (a == QLatin1String("-s"))
            stopNames << QStringLiteral("zqsockstopevent") << QStringLiteral("zqsocksastopevent");
        else if (a == QLatin1String("-i"))
            installUnit = true;
        else if (a == QLatin1String("-u"))
            removeUnit = true;
        else if (a == QLatin1String("-d"))
            continue;
        else {
            std::fprintf(stderr, "zqsock_sim: unknown argument %s\n", qPrintable(a));
            return 2;
        }
    }

    zqsim::Simulator sim;
    // Knobs come first, since the steps below read them, and the transcript is set before the
    // first record() call.
    sim.knobs().parse(QString::fromLocal8Bit(qgetenv("ZQSIM_KNOBS")));
    sim.state().extra.insert(QStringLiteral("language"), language);
    if (const QByteArray t = qgetenv("ZQSIM_TRANSCRIPT"); !t.isEmpty())
        sim.setTranscript(QString::fromLocal8Bit(t));
    sim.record("-- start " + args.join(QLatin1Char(' ')).toUtf8());

    if (sim.knobs().has(QStringLiteral("flood"))) {
        qint64 kib = qint64(sim.knobs().number(QStringLiteral("flood"), 256));
        // Values up to 1 mean the default amount: flood=1 writes 256 KiB, flood=2 writes 2 KiB.
        // 256 KiB is more than a Linux pipe holds by default, so a parent that does not read its
        // child's output keeps the simulator from ever listening.
        if (kib <= 1)
            kib = 256;
        flood(1, kib * 1024);
        flood(2, kib * 1024);
    }

    // Ends here without stop events or ports. With both -i and -u, installUnit is true and is what
    // gets passed on.
    if (installUnit || removeUnit)
        return zqsim::installOrRemove(sim, installUnit);

    // Owns the events until main() returns; the notifiers and lambdas below hold just the handle
    // and a plain pointer, so an event must not be removed while the loop runs.
    std::vector<std::unique_ptr<zq::platform::NamedEvent>> stops;
    for (const QString &stopName : qAsConst(stopNames)) {
        auto stop = std::make_unique<zq::platform::NamedEvent>(stopName);
        if (!stop->create(true, false)) {
            std::fprintf(stderr, "zqsock_sim: cannot create event %s: %s\n", qPrintable(stopName),
                qPrintable(stop->errorString()));
            return 4;
        }
        auto *notifier = new QSocketNotifier(stop->notifierHandle(), QSocketNotifier::Read, &app);
        zq::platform::NamedEvent *event = stop.get();
        // With several events the transcript names the one that was set.
        const QByteArray which = stopNames.size() > 1 ? ' ' + stopName.toUtf8() : QByteArray();
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&sim, &app, event, which] {
            // Polls without waiting, so an activation without a set event changes nothing.
            if (!event->wait(0))
                return;
            if (sim.knobs().on(QStringLiteral("ignore_stop"))) {
                sim.record("-- stop event ignored");
                // Without the reset, a handle that stays readable would activate the notifier over
                // and over.
                event->reset();
                return;
            }
            sim.record("-- stop event" + which);
            app.exit(0);
        });
        // Moving the pointer does not move the event itself, so the pointer captured above stays
        // valid, also when the vector grows.
        stops.push_back(std::move(stop));
    }

    int linePort = 0;
    int httpPort = 0;
    // With -b 9000 the line port is 9081 and the HTTP port 9080; without -b they are 5081 and
    // 5080. Each variable overrides its own port only.
    if (!envPort("ZQSIM_LINE_PORT", portBase >= 0 ? portBase + 81 : 5081, &linePort)
        || !envPort("ZQSIM_HTTP_PORT", portBase >= 0 ? portBase + 80 : 5080, &httpPort)) {
        std::fprintf(stderr, "zqsock_sim: bad port in environment\n");
        return 2;
    }
    if (!sim.listenLine(quint16(linePort))) {
        std::fprintf(stderr, "zqsock_sim: cannot listen on %d\n", linePort);
        return 3;
    }
    if (!sim.listenHttp(quint16(httpPort))) {
        std::fprintf(stderr, "zqsock_sim: cannot listen on %d\n", httpPort);
        return 3;
    }
    if (portBase >= 0) {
        // With -b 9000 these are 9001 and 9010. Failing to hold one is reported but does not stop
        // the start.
        for (int offset : { 1, 10 }) {
            if (!sim.hold(quint16(portBase + offset)))
                std::fprintf(stderr, "zqsock_sim: cannot hold port %d\n", portBase + offset);
        }
    }

    // Seconds, with fractions: 1.5 becomes 1500 ms. The default of -1 sets no timer, while 0 exits
    // as soon as the event loop runs.
    const double exitAfter = sim.knobs().number(QStringLiteral("exit_after"), -1);
    if (exitAfter >= 0) {
        const int code = int(sim.knobs().number(QStringLiteral("exit_code"), 0));
        QTimer::singleShot(int(exitAfter * 1000), &app, [&sim, &app, code] {
            sim.record("-- exit after time");
            app.exit(code);
        });
    }

    // Written after both listen calls, so a test that waits for the file can connect at once.
    // QSaveFile puts the file in place only on commit(), so a reader does not find it half
    // written.
    if (const QByteArray path = qgetenv("ZQSIM_READY_FILE"); !path.isEmpty()) {
        QSaveFile f(QString::fromLocal8Bit(path));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("line=" + QByteArray::number(sim.linePort()) + "\nhttp=" + QByteArray::number(sim.httpPort())
                + "\npid=" + QByteArray::number(qint64(getpid())) + "\ncwd=" + QDir::currentPath().toUtf8() + '\n');
            f.commit();
        }
    }
    const int rc = app.exec();
    // Reached only through the event loop: the code is 0 after a stop event and exit_code after
    // the timer. The early returns above leave no such line in the transcript.
    sim.record("-- exit " + QByteArray::number(rc));
    return rc;
}
