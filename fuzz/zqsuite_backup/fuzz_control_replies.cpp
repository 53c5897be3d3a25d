// The backup program's control client fed server lines without a socket:
// one line of the input is one event. Until a login was accepted, a line
// beginning with "+" or "-" is the login's answer (accepted or refused);
// "!" is the dropped connection (nothing follows it: the client does not
// reconnect); any other line is a server line. That is the order in which
// the connection reports. Whatever comes, the client reports at most one
// outcome (ok, time-out or failure) and at most one login state.
#include "shared/qmrv_param_str_parser.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_control_replies";
    static char *argv[] = { name, nullptr };
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    (void)app;

    QPointer<zqsock_ctrl> client = new zqsock_ctrl;
    int outcomes = 0;
    int loginStates = 0;
    QObject::connect(client, &zqsock_ctrl::okReceived, [&] { ++outcomes; });
    QObject::connect(client, &zqsock_ctrl::okTimeout, [&] { ++outcomes; });
    QObject::connect(client, &zqsock_ctrl::zqsock_protocol_failed, [&](const QString &) { ++outcomes; });
    QObject::connect(client, &zqsock_ctrl::zqsock_login_state, [&](const QString &, int) { ++loginStates; });

    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    bool accepted = false;
    for (const QByteArray &line : input.split('\n')) {
        if (!client)
            break;
        if (!accepted && (line.startsWith('+') || line.startsWith('-'))) {
            accepted = line.startsWith('+');
            client->zqsock_connected(accepted);
        } else if (line.startsWith('!')) {
            client->zqsock_error();
            break;
        } else {
            QmrvParamStrParser parser;
            parser.parse(QString::fromUtf8(line));
            client->zqsock_indication(parser);
        }
        check(outcomes <= 1 && loginStates <= 1);
    }
    // The client ends itself once it has reported.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    check(outcomes == 0 || !client);
    delete client.data();
    return 0;
}
