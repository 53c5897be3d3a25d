// The control-command client against the zqsock simulator on port 5081 (in
// a private network namespace).
#include "peer_process.h"
#include "sim_peer.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <gtest/gtest.h>

using zq::test::waitFor;

TEST(ControlCommand, Outcomes)
{
    struct Row
    {
        const char *what;
        const char *knobs; // null: no server at all
        const char *command;
        bool waitOk;
        int ok, timeout, failed; // signal counts
        int loginState; // -1: none reported
        const char *serverSaw; // control lines the server received, "|"-joined
    };
    const Row rows[] = {
        { "answered at once", "", "close_files", true, 1, 0, 0, 1, "close_files|quit" },
        { "answered late", "close_files=delay;close_files_delay=100", "close_files", true, 1, 0, 0, 1,
            "close_files|quit" },
        // The late answer after the wait moves nothing: the client is gone.
        { "answered after the wait", "close_files=delay;close_files_delay=2500", "close_files", true, 0, 1, 0, 1,
            "close_files|quit" },
        { "never answered", "close_files=never", "close_files", true, 0, 1, 0, 1, "close_files|quit" },
        { "dropped", "close_files=drop", "close_files", true, 0, 0, 1, 1, "close_files" },
        { "restart", "", "restart", true, 1, 0, 0, 1, "restart|quit" },
        { "reboot closes without a report", "", "reboot", false, 0, 0, 0, -1, "reboot" },
        { "greeting refused", "refuse_greeting=1", "close_files", true, 0, 0, 1, 0, "" },
        { "no server", nullptr, "close_files", true, 0, 0, 1, -1, "" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<SimPeer> sim;
        if (row.knobs) {
            sim = std::make_unique<SimPeer>(QStringLiteral("password=pw;") + QString::fromLatin1(row.knobs));
            ASSERT_TRUE(sim->start());
        }
        QPointer<zqsock_ctrl> c = new zqsock_ctrl;
        // Wide margins both ways: a loaded machine delays answers and timers alike.
        c->setOkWait(1000);
        QSignalSpy ok(c, &zqsock_ctrl::okReceived);
        QSignalSpy timeout(c, &zqsock_ctrl::okTimeout);
        QSignalSpy failed(c, &zqsock_ctrl::zqsock_protocol_failed);
        QSignalSpy login(c, &zqsock_ctrl::zqsock_login_state);
        c->start(QStringLiteral("127.0.0.1"), QStringLiteral("pw"), QString::fromLatin1(row.command), row.waitOk);
        // Every client ends itself, whatever became of its command.
        ASSERT_TRUE(waitFor([&] { return c.isNull(); }));
        QTest::qWait(500); // nothing more may arrive
        EXPECT_EQ(ok.size(), row.ok);
        EXPECT_EQ(timeout.size(), row.timeout);
        EXPECT_EQ(failed.size(), row.failed);
        if (row.loginState < 0) {
            EXPECT_TRUE(login.isEmpty());
        } else {
            ASSERT_EQ(login.size(), 1);
            EXPECT_EQ(login.at(0).at(1).toInt(), row.loginState);
            if (row.loginState) {
                EXPECT_EQ(login.at(0).at(0).toString(), QStringLiteral("4.4.42-sim"));
            }
        }
        if (sim) {
            const QString expected = QString::fromLatin1(row.serverSaw);
            EXPECT_TRUE(waitFor([&] { return sim->received().join('|') == expected; }, 3000))
                << sim->received().join('|').toStdString();
            // The greeting carries the control prefix, the fixed user and the password.
            if (!row.knobs[0]) {
                EXPECT_TRUE(sim->transcript().contains(QLatin1String("<< 1 ctladmin:pw")));
            }
        }
    }
}
