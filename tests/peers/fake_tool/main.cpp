// fake_tool: plays the maker's configuration program "zqset" or its LCR
// server "zqlcrsrv", by the name it is started under: it serves the DDE
// service ZQSET or ZQLCR with the topic System and records every execute.
//
// Knobs (environment):
//   FAKE_TOOL_RECORD      file to append to: "started <service> <working
//                         directory>" once serving, "execute <text>" per
//                         execute (written before it is acknowledged)
//   FAKE_TOOL_NO_ACK=1    never acknowledge an execute
//   FAKE_TOOL_FAIL_START=1  exit with code 3 before serving
//   FAKE_TOOL_LIFETIME_MS ends after this long (default 60000), so that a
//                         test that dies leaves nothing behind for long
#include "platform/dde.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace zq::platform;

namespace {

void record(const QByteArray &line)
{
    const QByteArray path = qgetenv("FAKE_TOOL_RECORD");
    if (path.isEmpty())
        return;
    QFile f(QFile::decodeName(path));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qgetenv("FAKE_TOOL_FAIL_START") == "1")
        return 3;
    const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toLower();
    const QString service
        = name.startsWith(QLatin1String("zqlcrsrv")) ? QStringLiteral("ZQLCR") : QStringLiteral("ZQSET");
    const bool noAck = qgetenv("FAKE_TOOL_NO_ACK") == "1";
    bool ok = false;
    const int lifetime = qEnvironmentVariableIntValue("FAKE_TOOL_LIFETIME_MS", &ok);
    QTimer::singleShot(ok ? lifetime : 60000, &app, &QCoreApplication::quit);

    DdeItem execute;
    execute.execute = [noAck](const QString &, const QByteArray &command) {
        const int zero = command.indexOf('\0');
        record("execute " + (zero < 0 ? command : command.left(zero)));
        if (noAck) {
            QEventLoop never;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &never, &QEventLoop::quit);
            never.exec();
        }
        return true;
    };
    execute.formats.push_back(DdeFormat { QStringLiteral("TEXT"), nullptr, nullptr });
    DdeTopic system { QStringLiteral("System"), {} };
    system.items.push_back(std::move(execute));
    DdeService table { service, {} };
    table.topics.push_back(std::move(system));

    DdeServer server;
    if (!server.start(table)) {
        std::fprintf(stderr, "fake_tool: %s\n", qPrintable(server.errorString()));
        return 2;
    }
    record("started " + service.toLatin1() + ' ' + QFile::encodeName(QDir::currentPath()));
    return app.exec();
}
