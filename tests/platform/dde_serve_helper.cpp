// Serves the DDE service named by its argument in a process of its own:
// topic System with an execute entry that writes each command to standard
// output. Prints "ready" once it serves; runs until it is killed.
#include "platform/dde.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    zq::platform::DdeItem execute;
    execute.execute = [](const QString &, const QByteArray &command) {
        std::printf("%s\n", command.constData());
        std::fflush(stdout);
        return true;
    };
    zq::platform::DdeService service { QString::fromLocal8Bit(argv[1]), { { QStringLiteral("System"), { execute } } } };
    zq::platform::DdeServer server;
    if (!server.start(service)) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
