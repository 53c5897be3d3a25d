// FtpClient: LIST lines, reply-level faults against a scripted server, and
// the command-queue contract and transfers against pyftpdlib.
#include "ftp_peer.h"
#include "peer_process.h"
#include "tests/support/test_env.h"
#include "zqsuite_backup/ftp_client.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

// Each line is parsed on its own. One space separates the time from the name, so a second one
// belongs to the name (" lead"). A user called Jan or a file called 12:00 must not be mistaken for
// the date. The size 18446744073709551616 is 2 to the power of 64, too big for qint64, so that
// line is refused.
TEST(FtpListLine, UnixAndDos)
{
    struct Row
    {
        const char *line;
        // When false, the line must be refused and the fields after it are not compared.
        bool ok;
        const char *name;
        char kind;
        qint64 size;
    };
    // kind: d folder, f plain file, l link, o other
    const Row rows[] = {
        { "-rw-r--r--   1 owner    group        1234 Dec 21 16:00 users.xml", true, "users.xml", 'f', 1234 },
        { "drwxr-xr-x   2 owner    group        4096 Mar  7  2013 dbf4", true, "dbf4", 'd', 4096 },
        { "-rw-r--r-- 1 0 0 5 Mar 07 09:05 name with  two spaces", true, "name with  two spaces", 'f', 5 },
        { "-rw-r--r-- 1 owner 77 Jan 1 2020 nogroup", true, "nogroup", 'f', 77 },
        { "-rw-r--r-- 1 o g 9 Dec 21 16:00  lead", true, " lead", 'f', 9 },
        { "lrwxrwxrwx 1 o g 11 Dec 21 16:00 link -> target", true, "link", 'l', 11 },
        { "-rw-r--r-- 1 o g 3 Dec 21 16:00 Bilder \xc3\xa4\xe2\x82\xac.png\r", true, "Bilder \xc3\xa4\xe2\x82\xac.png",
            'f', 3 },
        { "-rw-r--r-- 1 o g 3 Dec 21 16:00 12:00", true, "12:00", 'f', 3 },
        { "-rw-r--r-- 1 Jan g 3 Dec 21 16:00 x", true, "x", 'f', 3 },
        { "crw-rw-rw- 1 o g 0 Dec 21 16:00 tty", true, "tty", 'o', 0 },
        { "-rw-r--r-- 1 o g 18446744073709551616 Dec 21 16:00 huge", false, "", 'o', 0 },
        { "03-07-14  09:05AM       <DIR>          dbf4", true, "dbf4", 'd', 0 },
        { "03-07-14  09:05PM                 1234 contact db.db", true, "contact db.db", 'f', 1234 },
        { "03-07-2014  21:05                 12 x.txt", true, "x.txt", 'f', 12 },
        { "total 12", false, "", 'o', 0 },
        { "", false, "", 'o', 0 },
        { "-rw-r--r-- 1 o g 3 Dec 21 16:00 ", false, "", 'o', 0 },
        { "-rw-r--r-- 1 o g 3 Dec 21 16:00", false, "", 'o', 0 },
        { "-rw-r--r-- 1 o g x Dec 21 16:00 bad", false, "", 'o', 0 },
        { "garbage line without format", false, "", 'o', 0 },
        { "03-07-14  09:05AM       <DIR>          ", false, "", 'o', 0 },
    };
    for (const Row &r : rows) {
        FtpListEntry e;
        // The entry is new for each line, so flags from an earlier row can't leak in. The ASSERT
        // ends the whole test on a wrong verdict, as the fields would mean nothing after it.
        ASSERT_EQ(parseFtpListLine(QByteArray(r.line), &e), r.ok) << r.line;
        if (!r.ok)
            continue;
        EXPECT_EQ(e.name, QByteArray(r.name)) << r.line;
        EXPECT_EQ(e.size, r.size) << r.line;
        // Folds the three flags into the one letter used in the table; an entry with none of them
        // set, such as the device "tty", becomes 'o'.
        const char kind = e.isDir ? 'd' : e.isFile ? 'f' : e.isSymLink ? 'l' : 'o';
        EXPECT_EQ(kind, r.kind) << r.line;
    }
}

// A reply that opens with "220-" ends at a line that starts with the same code and no hyphen. An
// indented " 220 not yet" or another code such as "331 inner" is only text within it. Lines
// outside a reply that don't start with a code are skipped.
TEST(FtpReplies, Framing)
{
    struct Row
    {
        QByteArray bytes;
        // The expected replies as code:text, joined with ";", with line breaks inside a text shown
        // as "|". A last line with the code alone adds an empty line, hence the final "|" in
        // "230:a|331 inner|".
        const char *replies;
        // False when feed() must report the input as unacceptable: 70000 bytes without a line end,
        // or a line of that length inside a multi-line reply. Input that is merely incomplete is
        // sane and yields no reply yet.
        bool sane;
    };
    const Row rows[] = {
        { "220 ready\r\n", "220:ready", true },
        { "220-Welcome\r\n220-more\r\n 220 not yet\r\n220 end\r\n", "220:Welcome|more| 220 not yet|end", true },
        { "230-a\n331 inner\n230\n", "230:a|331 inner|", true },
        { "150 go\r\n226 done\r\n", "150:go;226:done", true },
        { "garbage\r\n12 short\r\n200 ok\r\n", "200:ok", true },
        { "200 no line end yet", "", true },
        { "220-", "", true },
        { QByteArray(70000, 'x'), "", false },
        { "220-a\n" + QByteArray(70000, 'x') + "\n", "", false },
    };
    for (const Row &r : rows) {
        // Whole and byte by byte give the same replies.
        for (bool bytewise : { false, true }) {
            FtpReplyReader reader;
            QList<FtpReplyReader::Reply> got;
            bool sane = true;
            if (bytewise) {
                // feed() stands to the left of &&, so the remaining bytes are still fed after a
                // failure, and one failure is enough to keep sane false.
                for (char c : r.bytes)
                    sane = reader.feed(QByteArray(1, c), &got) && sane;
            } else {
                sane = reader.feed(r.bytes, &got);
            }
            QStringList shown;
            for (const auto &reply : got)
                shown << QString::number(reply.code) + ":" + QString::fromLatin1(reply.text).replace('\n', '|');
            EXPECT_EQ(shown.join(';'), QString::fromLatin1(r.replies)) << r.bytes.left(40).constData();
            EXPECT_EQ(sane, r.sane) << r.bytes.left(40).constData();
        }
    }
}

namespace {

// A scripted FTP server: each command word gets an answer from the table;
// PASV opens a data listener whose behaviour the RETR handler decides.
class ScriptedServer : public QObject
{
public:
    using Handler = std::function<void(ScriptedServer &, const QByteArray &arg)>;

    // Both listeners take a port chosen by the system and listen from the start, so pasvReply()
    // can name the data port at once. USER and PASS get working defaults, which a test may replace
    // before the client connects.
    explicit ScriptedServer(const QHostAddress &address = QHostAddress::LocalHost)
    {
        handlers["USER"] = [](ScriptedServer &s, const QByteArray &) { s.reply("331 pw\r\n"); };
        handlers["PASS"] = [](ScriptedServer &s, const QByteArray &) { s.reply("230 in\r\n"); };
        server.listen(address);
        data.listen(address);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // Only the latest connection is kept. The greeting is read at this moment, so a test
            // can still change it after construction; an empty one leaves the client without any.
            control = server.nextPendingConnection();
            control->write(greeting);
            QObject::connect(control, &QTcpSocket::readyRead, this, [this] { readCommands(); });
        });
        QObject::connect(&data, &QTcpServer::newConnection, this, [this] {
            // The accepted socket remains a child of the listener, which deletes it along with
            // itself. onData runs as soon as the client connects here, whether or not its RETR has
            // been read yet.
            dataSocket = data.nextPendingConnection();
            if (onData)
                onData(*this);
        });
    }

    // The flush hands the bytes to the system at once, so they are not left in Qt's buffer when a
    // script aborts the connection next.
    void reply(const QByteArray &bytes)
    {
        control->write(bytes);
        control->flush();
    }
    quint16 port() const { return server.serverPort(); }
    // The port is sent as two decimal bytes, high one first: 50000 becomes 195,80, since 195 * 256
    // + 80 = 50000. The address is fixed to the IPv4 loopback, so a test over IPv6 has to answer
    // EPSV itself.
    QByteArray pasvReply() const
    {
        const quint16 p = data.serverPort();
        return "227 Entering Passive Mode (127,0,0,1," + QByteArray::number(p / 256) + "," + QByteArray::number(p % 256)
            + ").\r\n";
    }

    QByteArray greeting = "220 ready\r\n";
    // Looked up by the command word exactly as the client sent it. An entry takes precedence over
    // the built-in answers, and one that does nothing leaves the command unanswered.
    QHash<QByteArray, Handler> handlers;
    std::function<void(ScriptedServer &)> onData;
    // The command lines in order of arrival, without their line ends. Tests use it to prove that a
    // dropped command was never sent.
    QStringList received;
    QTcpServer server;
    QTcpServer data;
    QTcpSocket *control = nullptr;
    QTcpSocket *dataSocket = nullptr;

private:
    void readCommands()
    {
        // One readyRead can bring several commands, so complete lines are taken until none is
        // left; a partial line waits for the next signal. A handler may abort the connection, and
        // the condition is tested again after each one.
        while (control && control->canReadLine()) {
            const QByteArray line = control->readLine().trimmed();
            received << QString::fromLatin1(line);
            const int sp = line.indexOf(' ');
            const QByteArray word = sp < 0 ? line : line.left(sp);
            const QByteArray arg = sp < 0 ? QByteArray() : line.mid(sp + 1);
            // The table comes first, then the built-in PASV reply. Anything else is answered with
            // 200, so tests need to script only the commands they care about.
            if (handlers.contains(word)) {
                handlers[word](*this, arg);
            } else if (word == "PASV") {
                reply(pasvReply());
            } else {
                reply("200 ok\r\n");
            }
        }
    }
};

void answer(ScriptedServer &s, const QByteArray &bytes) { s.reply(bytes); }

// Waits until the client reports done().
bool waitDone(FtpClient &ftp, int ms = 10000)
{
    // The spy sees only signals emitted from here on. That is enough because queued commands don't
    // start before the event loop runs, so done() can't have been emitted between queuing and this
    // call.
    QSignalSpy spy(&ftp, &FtpClient::done);
    return spy.wait(ms);
}

} // namespace

// Each row queues the same four commands: connect, login, a download and a NOOP. The row's script
// decides how the download ends. A success lets the NOOP run; a failure must drop it from the
// queue.
TEST(FtpClientReplies, Faults)
{
    struct Row
    {
        const char *what;
        QByteArray greeting;
        // Runs before the client connects and installs the handlers for its row, replacing
        // defaults where needed.
        std::function<void(ScriptedServer &)> script;
        bool getFails; // the RETR of "f" fails
        const char *errorHas;
        const char *expectData; // what the device got when it succeeds
    };
    // The scripts capture this by reference, so it is declared before the table and outlives the
    // servers created in the loop.
    const QByteArray payload(100000, 'x');
    const Row rows[] = {
        { "multi-line greeting and login", "220-Welcome\r\n220-  to the test\r\n220 ready\r\n",
            [](ScriptedServer &s) {
                s.handlers["USER"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "331 pw\r\n"); };
                s.handlers["PASS"] = [](ScriptedServer &s, const QByteArray &) {
                    // The indented " 230" line must not end the reply. If it did, the real last
                    // line would be taken as the answer to the next command.
                    answer(s, "230-Hello\r\n230-More\r\n 230 not the end\r\n230 Logged in\r\n");
                };
                s.handlers["RETR"]
                    = [](ScriptedServer &s, const QByteArray &) { answer(s, "150-Opening\r\n150 data\r\n"); };
                s.onData = [](ScriptedServer &s) {
                    s.dataSocket->write("abc");
                    s.dataSocket->disconnectFromHost();
                    s.reply("226 done\r\n");
                };
            },
            false, "", "abc" },
        { "5xx on RETR", "220 ready\r\n",
            [](ScriptedServer &s) {
                s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "550 No such file\r\n"); };
            },
            true, "550 No such file", "" },
        { "4xx after the data", "220 ready\r\n",
            [&payload](ScriptedServer &s) {
                s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "150 go\r\n"); };
                s.onData = [&payload](ScriptedServer &s) {
                    // The data arrives completely and its connection closes in order, yet the 451
                    // that follows must still turn the download into a failure.
                    s.dataSocket->write(payload);
                    s.dataSocket->disconnectFromHost();
                    s.reply("451 Local error\r\n");
                };
            },
            true, "451", "" },
        { "control drop during the transfer", "220 ready\r\n",
            [&payload](ScriptedServer &s) {
                s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "150 go\r\n"); };
                s.onData = [&payload](ScriptedServer &s) {
                    s.dataSocket->write(payload.left(1000));
                    // Sends the thousand bytes first, so the control connection breaks while a
                    // transfer is under way. The data socket stays open, so the failure has to be
                    // noticed on the control side.
                    s.dataSocket->flush();
                    s.control->abort();
                };
            },
            true, "closed", "" },
        { "data drop then 426", "220 ready\r\n",
            [&payload](ScriptedServer &s) {
                s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "150 go\r\n"); };
                s.onData = [&payload](ScriptedServer &s) {
                    s.dataSocket->write(payload.left(1000));
                    // An abort discards the connection instead of closing it in order. The error
                    // must still carry the server's 426 and not just the loss of the data
                    // connection.
                    s.dataSocket->abort();
                    s.reply("426 Connection closed; transfer aborted\r\n");
                };
            },
            true, "426", "" },
        { "unusable passive reply", "220 ready\r\n",
            [](ScriptedServer &s) {
                // A passive reply needs six numbers, four for the address and two for the port;
                // three can't name a place to connect to.
                s.handlers["PASV"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "227 (1,2,3)\r\n"); };
            },
            true, "passive", "" },
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ScriptedServer s;
        s.greeting = r.greeting;
        r.script(s);
        FtpClient ftp;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QList<QPair<int, bool>> finished;
        QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool err) { finished << qMakePair(id, err); });
        ftp.connectToHost(QStringLiteral("127.0.0.1"), s.port());
        ftp.login(QStringLiteral("u"), QStringLiteral("p"));
        const int get = ftp.get("f", &buffer);
        const int after = ftp.rawCommand("NOOP");
        ASSERT_TRUE(waitDone(ftp));
        // Connect, login and the download finish in either case; the fourth entry is the NOOP,
        // which runs only after a success.
        ASSERT_EQ(finished.size(), r.getFails ? 3 : 4);
        EXPECT_EQ(finished[2], qMakePair(get, r.getFails));
        if (r.getFails) {
            EXPECT_TRUE(ftp.errorString().contains(QLatin1String(r.errorHas))) << ftp.errorString().toStdString();
            EXPECT_FALSE(s.received.contains(QStringLiteral("NOOP"))); // the queue was dropped
        } else {
            EXPECT_EQ(finished[3], qMakePair(after, false));
            EXPECT_EQ(buffer.data(), QByteArray(r.expectData));
            // A completed download leaves the session logged in and ready for further commands.
            EXPECT_EQ(ftp.state(), FtpClient::LoggedIn);
        }
    }
}

TEST(FtpClientReplies, LoginRefusedClearsTheQueueBeforeReporting)
{
    ScriptedServer s;
    s.handlers["USER"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "331 pw\r\n"); };
    s.handlers["PASS"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "530 Login incorrect\r\n"); };
    FtpClient ftp;
    ftp.connectToHost(QStringLiteral("127.0.0.1"), s.port());
    const int login = ftp.login(QStringLiteral("u"), QStringLiteral("wrong"));
    ftp.list();
    // Starts as true, so the check below also fails if the slot never sees the refused login.
    bool pendingInSlot = true;
    QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool err) {
        if (id == login && err)
            pendingInSlot = ftp.hasPendingCommands();
    });
    QSignalSpy done(&ftp, &FtpClient::done);
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(pendingInSlot);
    // The argument of done() tells that the sequence ended in an error.
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_TRUE(ftp.errorString().contains(QLatin1String("530")));
    // A refused login leaves the connection open, so the state falls back to Connected and not to
    // Unconnected.
    EXPECT_EQ(ftp.state(), FtpClient::Connected);
    EXPECT_FALSE(s.received.join(' ').contains(QLatin1String("LIST")));
}

TEST(FtpClientReplies, ExtendedPassiveModeOverIpv6)
{
    ScriptedServer s(QHostAddress::LocalHostIPv6);
    if (!s.server.isListening())
        GTEST_SKIP() << "no IPv6 loopback here";
    // Needed because an unscripted EPSV would get the general 200. The 229 reply carries only the
    // port between the bars; the client goes on using the address of the control connection.
    s.handlers["EPSV"] = [](ScriptedServer &s, const QByteArray &) {
        s.reply("229 Entering Extended Passive Mode (|||" + QByteArray::number(s.data.serverPort()) + "|)\r\n");
    };
    s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "150 go\r\n"); };
    s.onData = [](ScriptedServer &s) {
        s.dataSocket->write("six ip");
        s.dataSocket->disconnectFromHost();
        s.reply("226 done\r\n");
    };
    FtpClient ftp;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ftp.connectToHost(QStringLiteral("::1"), s.port());
    ftp.login(QStringLiteral("u"), QStringLiteral("p"));
    ftp.get("f", &out);
    ASSERT_TRUE(waitDone(ftp));
    EXPECT_EQ(ftp.lastError(), FtpClient::NoError) << ftp.errorString().toStdString();
    EXPECT_EQ(out.data(), QByteArray("six ip"));
    // Over IPv6 the client has to ask with EPSV, as the four address bytes of a PASV reply have no
    // room for such an address.
    EXPECT_TRUE(s.received.contains(QStringLiteral("EPSV")));
    EXPECT_FALSE(s.received.contains(QStringLiteral("PASV")));
}

TEST(FtpClientReplies, AnswerToACommandSentAlongAFailedPassiveIsNotTakenForTheNext)
{
    ScriptedServer s;
    // Both commands are refused: 421 for PASV and 425 for the RETR sent along with it. So one
    // failed download leaves a second reply to be consumed.
    s.handlers["PASV"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "421 no passive today\r\n"); };
    s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "425 Use PASV first\r\n"); };
    s.handlers["NOOP"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "200 noop\r\n"); };
    FtpClient ftp;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ftp.connectToHost(QStringLiteral("127.0.0.1"), s.port());
    ftp.login(QStringLiteral("u"), QStringLiteral("p"));
    ftp.get("f", &out);
    ASSERT_TRUE(waitDone(ftp));
    // The error reported is the first refusal, the cause, and not the 425 that results from it.
    EXPECT_TRUE(ftp.errorString().startsWith(QLatin1String("421"))) << ftp.errorString().toStdString();
    QSignalSpy replies(&ftp, &FtpClient::rawCommandReply);
    ftp.rawCommand("NOOP");
    ASSERT_TRUE(waitDone(ftp));
    // Were the leftover 425 taken for the answer to NOOP, the code here would be 425, and the real
    // 200 would be out of step with the commands.
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.at(0).at(0).toInt(), 200);
    EXPECT_EQ(replies.at(0).at(1).toString(), QStringLiteral("noop"));
}

// The next download's replies may come while a slot of the last one waits
// in an event loop (a message box): they are kept for it, not lost.
TEST(FtpClientReplies, NextDownloadsRepliesDuringTheLastOnesSlot)
{
    ScriptedServer s;
    int served = 0;
    s.handlers["RETR"] = [](ScriptedServer &s, const QByteArray &) { answer(s, "150 go\r\n"); };
    s.onData = [&served](ScriptedServer &s) {
        // The final reply first: the data connection's end finishes the download.
        s.reply("226 done\r\n");
        // Keeps this connection's own socket, because the member may point to the next one when
        // the timer fires. As the timer's context object, the socket also cancels the call if it
        // is deleted first.
        QPointer<QTcpSocket> d = s.dataSocket;
        // The number of the data connection goes into the content, so the two buffers prove that
        // each download got its own data.
        const QByteArray bytes = "file " + QByteArray::number(++served);
        QTimer::singleShot(30, d, [d, bytes] {
            d->write(bytes);
            d->disconnectFromHost();
        });
    };
    FtpClient ftp;
    QBuffer out[2];
    out[0].open(QIODevice::WriteOnly);
    out[1].open(QIODevice::WriteOnly);
    ftp.connectToHost(QStringLiteral("127.0.0.1"), s.port());
    ftp.login(QStringLiteral("u"), QStringLiteral("p"));
    ftp.rawCommand("TYPE I");
    const int first = ftp.get("a", &out[0]);
    ftp.get("b", &out[1]);
    // Only the first download's slot blocks. Its 200 ms loop is much longer than the 30 ms the
    // server waits with the data, so the second download's replies and data come in while this
    // slot is still on the stack.
    QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool) {
        if (id != first)
            return;
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        loop.exec();
    });
    ASSERT_TRUE(waitDone(ftp, 5000)) << "the second download never ended";
    EXPECT_EQ(ftp.lastError(), FtpClient::NoError) << ftp.errorString().toStdString();
    EXPECT_EQ(out[0].data(), QByteArray("file 1"));
    EXPECT_EQ(out[1].data(), QByteArray("file 2"));
}

TEST(FtpClientReplies, UnreachableHost)
{
    // Listening once and closing again yields a port number on which nothing listens, so the
    // connection is refused at once instead of running into a timeout.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    FtpClient ftp;
    QSignalSpy states(&ftp, &FtpClient::stateChanged);
    QSignalSpy errors(&ftp, &FtpClient::errorOccurred);
    ftp.connectToHost(QStringLiteral("127.0.0.1"), port);
    ftp.login(QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_TRUE(waitDone(ftp));
    EXPECT_EQ(ftp.lastError(), FtpClient::ConnectionRefused);
    // One failure, signalled once: the queued login is dropped with it.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<FtpClient::Error>(), FtpClient::ConnectionRefused);
    EXPECT_EQ(ftp.state(), FtpClient::Unconnected);
    // There never was a connection to close, so the Closing state must not be reported on the way
    // back to Unconnected.
    for (const auto &s : states)
        EXPECT_NE(s.at(0).toInt(), int(FtpClient::Closing));
}

namespace {

// Gives each test its own server over a new temporary root. The server is held by the fixture and
// goes away with it, so files and the list of received commands don't carry over between tests.
struct PeerFixture : ::testing::Test
{
    void SetUp() override
    {
        root = zq::test::makeTempDir(QStringLiteral("ftp-root"));
        FtpPeer::Options o;
        o.root = root;
        peer = std::make_unique<FtpPeer>(o);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests can rely on
        // a running server.
        ASSERT_TRUE(peer->start());
    }

    // Connect and log in, then run until idle.
    void logIn(FtpClient &ftp)
    {
        ftp.connectToHost(QStringLiteral("127.0.0.1"), quint16(peer->port()));
        ftp.login(QStringLiteral("zqsuite"), QStringLiteral("secret"));
        // An ASSERT here leaves only this helper; the calling test records the failure and carries
        // on.
        ASSERT_TRUE(waitDone(ftp));
        ASSERT_EQ(ftp.state(), FtpClient::LoggedIn);
    }

    QString root;
    std::unique_ptr<FtpPeer> peer;
};

using FtpClientPeer = PeerFixture;

} // namespace

// Fixes the order of signals that callers may build on: ids count up from 1, a command's finish
// comes before the next start, Closing falls inside the close command, and done() comes once when
// the queue is empty.
TEST_F(FtpClientPeer, QueueContract)
{
    FtpClient ftp;
    QStringList events;
    bool startedInsideFinished = false;
    bool inFinished = false;
    QObject::connect(&ftp, &FtpClient::commandStarted, [&](int id) {
        // inFinished is true only while a commandFinished slot runs, so this catches a start
        // nested inside that slot, even one brought on by the sendPostedEvents() call there.
        startedInsideFinished |= inFinished;
        events << QStringLiteral("start %1").arg(id);
    });
    QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool err) {
        inFinished = true;
        QCoreApplication::sendPostedEvents(); // a deferred start must not run here either
        inFinished = false;
        events << QStringLiteral("finish %1%2").arg(id).arg(err ? QStringLiteral(" error") : QString());
    });
    QObject::connect(&ftp, &FtpClient::stateChanged, [&](int s) {
        if (s == FtpClient::Closing)
            events << QStringLiteral("closing");
    });
    QObject::connect(&ftp, &FtpClient::done, [&](bool err) { events << (err ? "done error" : "done"); });

    EXPECT_EQ(ftp.connectToHost(QStringLiteral("127.0.0.1"), quint16(peer->port())), 1);
    EXPECT_EQ(ftp.login(QStringLiteral("zqsuite"), QStringLiteral("secret")), 2);
    EXPECT_EQ(ftp.rawCommand("PWD"), 3);
    EXPECT_EQ(ftp.close(), 4);
    EXPECT_TRUE(events.isEmpty()); // nothing starts before the event loop runs
    ASSERT_TRUE(waitDone(ftp));
    EXPECT_FALSE(startedInsideFinished);
    EXPECT_EQ(events,
        QStringList({ "start 1", "finish 1", "start 2", "finish 2", "start 3", "finish 3", "start 4", "closing",
            "finish 4", "done" }));
    EXPECT_EQ(ftp.state(), FtpClient::Unconnected);
}

TEST_F(FtpClientPeer, TransfersKeepBytesAndNames)
{
    const QByteArray utf8Dir = "Bilder \xc3\xa4\xe2\x82\xac";
    // Three MiB plus 17 bytes arrive in many pieces and don't end on a round block size. The
    // random bytes make lost, repeated or altered pieces visible.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (char &c : big)
        c = char(QRandomGenerator::global()->generate());
    ASSERT_TRUE(zq::test::writeFile(root + "/big.bin", big));
    ASSERT_TRUE(zq::test::writeFile(root + "/empty", QByteArray()));
    // The explicit length 8 keeps the NUL in the middle and the one ending the literal. The CR LF
    // and the NUL would suffer in a transfer that treats the file as text.
    ASSERT_TRUE(zq::test::writeFile(root + "/" + QString::fromUtf8(utf8Dir) + "/k b.png", QByteArray("png\r\n\0x", 8)));
    ASSERT_TRUE(QDir(root).mkdir("sub"));

    FtpClient ftp;
    logIn(ftp);
    QList<FtpListEntry> entries;
    QObject::connect(&ftp, &FtpClient::listInfo, [&](const FtpListEntry &e) { entries << e; });
    QBuffer bigOut, emptyOut, pngOut;
    bigOut.open(QIODevice::WriteOnly);
    emptyOut.open(QIODevice::WriteOnly);
    pngOut.open(QIODevice::WriteOnly);
    ftp.list(".");
    ftp.get("big.bin", &bigOut);
    ftp.get("empty", &emptyOut);
    ftp.get(utf8Dir + "/k b.png", &pngOut);
    // The client reads from this buffer while the queue runs, so it has to live and stay open
    // until done(). The target name has a space and non-ASCII bytes, as the download's has.
    QBuffer upload;
    upload.setData(big.left(2 * 1024 * 1024 + 5));
    upload.open(QIODevice::ReadOnly);
    ftp.put(&upload, "sub/" + utf8Dir + " up.bin");
    // Queued after the download of the same file. Commands run in order, so the file is fetched
    // before it is removed.
    ftp.remove("empty");
    ASSERT_TRUE(waitDone(ftp, 30000)) << ftp.errorString().toStdString();
    EXPECT_EQ(ftp.lastError(), FtpClient::NoError) << ftp.errorString().toStdString();

    QStringList listed;
    for (const FtpListEntry &e : entries)
        listed << QString::fromUtf8(e.name) + (e.isDir ? "/" : "");
    // Sorted because the order of a server's listing is not something to rely on.
    listed.sort();
    EXPECT_EQ(listed, QStringList({ QString::fromUtf8(utf8Dir) + "/", "big.bin", "empty", "sub/" }));
    EXPECT_EQ(bigOut.data(), big);
    EXPECT_TRUE(emptyOut.data().isEmpty());
    EXPECT_EQ(pngOut.data(), QByteArray("png\r\n\0x", 8));
    EXPECT_EQ(zq::test::readFile(root + "/sub/" + QString::fromUtf8(utf8Dir) + " up.bin"), upload.data());
    EXPECT_FALSE(QFile::exists(root + "/empty"));
}

// The next download goes out while the slots of the last one run: what
// those slots do (wait in an event loop, drop the queue) is still honoured.
TEST_F(FtpClientPeer, DownloadsInARowWhateverTheSlotsDo)
{
    // The three files differ in length and letter, 1000 times "a" to 1002 times "c", so data that
    // lands in the wrong buffer is noticed.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(zq::test::writeFile(root + QStringLiteral("/f%1").arg(i), QByteArray(1000 + i, char('a' + i))));
    enum Slot { Plain, WaitsInALoop, DropsTheQueue };
    for (Slot slot : { Plain, WaitsInALoop, DropsTheQueue }) {
        SCOPED_TRACE(int(slot));
        FtpClient ftp;
        logIn(ftp);
        QBuffer out[3];
        int ids[3];
        for (int i = 0; i < 3; ++i) {
            out[i].open(QIODevice::WriteOnly);
            ids[i] = ftp.get(QByteArray("f") + QByteArray::number(i), &out[i]);
        }
        QStringList events;
        // Connected only after logIn(), so the events start with the first download and hold
        // nothing of connect and login.
        QObject::connect(
            &ftp, &FtpClient::commandStarted, [&](int id) { events << QStringLiteral("start %1").arg(id); });
        QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool err) {
            events << QStringLiteral("finish %1%2").arg(id).arg(err ? QStringLiteral(" error") : QString());
            if (id != ids[0])
                return;
            if (slot == WaitsInALoop) {
                // As a message box would: the next one's replies arrive meanwhile.
                QEventLoop loop;
                QTimer::singleShot(100, &loop, &QEventLoop::quit);
                loop.exec();
            }
            // Run from within the first download's slot: the second and third must be dropped even
            // if the client was already preparing the next one. The close is then the only command
            // left, with the id after the last download's.
            if (slot == DropsTheQueue) {
                ftp.clearPendingCommands();
                ftp.close();
            }
        });
        ASSERT_TRUE(waitDone(ftp, 20000)) << ftp.errorString().toStdString();
        if (slot == DropsTheQueue) {
            // Neither of the dropped downloads may show up, not even with a start. The first one's
            // data is kept and dropping the others counts as no error.
            EXPECT_EQ(events,
                QStringList({ QStringLiteral("start %1").arg(ids[0]), QStringLiteral("finish %1").arg(ids[0]),
                    QStringLiteral("start %1").arg(ids[2] + 1), QStringLiteral("finish %1").arg(ids[2] + 1) }));
            EXPECT_EQ(ftp.state(), FtpClient::Unconnected);
            EXPECT_EQ(ftp.lastError(), FtpClient::NoError) << ftp.errorString().toStdString();
            EXPECT_EQ(out[0].data(), QByteArray(1000, 'a'));
            EXPECT_TRUE(out[1].data().isEmpty());
            continue;
        }
        QStringList expected;
        // Starts and finishes must alternate strictly, also when a slot waited in an event loop
        // and the next download's replies came in meanwhile.
        for (int id : ids)
            expected << QStringLiteral("start %1").arg(id) << QStringLiteral("finish %1").arg(id);
        EXPECT_EQ(events, expected);
        EXPECT_EQ(ftp.lastError(), FtpClient::NoError) << ftp.errorString().toStdString();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i].data(), QByteArray(1000 + i, char('a' + i)));
        EXPECT_EQ(ftp.state(), FtpClient::LoggedIn);
    }
}

TEST_F(FtpClientPeer, ArgumentsWithLineBreaksAreRefused)
{
    ASSERT_TRUE(zq::test::writeFile(root + "/keep", "k"));
    // A carriage return, a line feed or a NUL could end the command early and let the rest be read
    // as a command of its own. The length 11 keeps the part after the NUL: x, the NUL and the nine
    // characters of "DELE keep".
    const QByteArray bad[] = { "x\r\nDELE keep", "x\nDELE keep", QByteArray("x\0DELE keep", 11) };
    for (const QByteArray &arg : bad) {
        FtpClient ftp;
        logIn(ftp);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // Created after the login, so the refused download is the only command it sees.
        QSignalSpy finished(&ftp, &FtpClient::commandFinished);
        const int id = ftp.get(arg, &out);
        ASSERT_TRUE(waitDone(ftp));
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), id);
        EXPECT_TRUE(finished.at(0).at(1).toBool());
        ftp.remove("a\r\nDELE keep");
        ASSERT_TRUE(waitDone(ftp));
        // The refusal concerns the one command; the session stays usable after two of them.
        EXPECT_EQ(ftp.state(), FtpClient::LoggedIn);
    }
    FtpClient ftp;
    ftp.connectToHost(QStringLiteral("127.0.0.1"), quint16(peer->port()));
    // The same rule holds for the login's arguments: this one must fail rather than pass the
    // second line on to the server.
    ftp.login(QStringLiteral("zqsuite"), QStringLiteral("secret\r\nDELE keep"));
    ASSERT_TRUE(waitDone(ftp));
    EXPECT_NE(ftp.state(), FtpClient::LoggedIn);
    EXPECT_TRUE(QFile::exists(root + "/keep"));
    // The server's own record shows that no part of the arguments got there; the file's survival
    // alone would not tell.
    EXPECT_FALSE(peer->commands().join('\n').contains(QLatin1String("DELE")));
}

TEST_F(FtpClientPeer, AbortCutsARunningTransfer)
{
    // Big enough not to arrive before the abort.
    ASSERT_TRUE(zq::test::writeFile(root + "/big.bin", QByteArray(64 * 1024 * 1024, 'b')));
    FtpClient ftp;
    logIn(ftp);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QList<QPair<int, bool>> finished;
    QObject::connect(&ftp, &FtpClient::commandFinished, [&](int id, bool err) { finished << qMakePair(id, err); });
    // Waits 50 ms after the download has started, so the abort hits a running transfer. The timer
    // has the client as its context and is dropped together with it.
    QObject::connect(&ftp, &FtpClient::commandStarted, [&](int) {
        if (ftp.currentCommand() == FtpClient::Get)
            QTimer::singleShot(50, &ftp, [&] {
                // abort() ends the download and drops what is queued; the close() is queued after
                // it and so still runs.
                ftp.abort();
                ftp.close();
            });
    });
    const int get = ftp.get("big.bin", &out);
    ftp.rawCommand("NOOP");
    QElapsedTimer t;
    t.start();
    QSignalSpy states(&ftp, &FtpClient::stateChanged);
    // Waits for the state and not for done(), since the aborted download and the close that
    // follows each end a run of commands.
    while (ftp.state() != FtpClient::Unconnected && t.elapsed() < 20000)
        QTest::qWait(20);
    ASSERT_EQ(ftp.state(), FtpClient::Unconnected);
    ASSERT_GE(finished.size(), 1);
    // The aborted download must still be reported as finished, with an error, so that a caller
    // waiting for its id gets an answer.
    EXPECT_EQ(finished[0], qMakePair(get, true));
    EXPECT_EQ(ftp.lastError(), FtpClient::NoError); // the close succeeded after the abort
    EXPECT_LT(out.data().size(), 64 * 1024 * 1024);
    EXPECT_FALSE(peer->commands().contains(QStringLiteral("NOOP")));
}

// A server that stays silent (no greeting, no reply, no data) fails the
// running command with TimedOut and drops the session, in bounded time.
TEST(FtpClientReplies, SilenceTimesOut)
{
    struct Row
    {
        const char *what;
        std::function<void(ScriptedServer &)> setUp;
        // The command that must be running when the silence is noticed. The ones queued before it
        // succeed, as the server answers them normally.
        FtpClient::Command failing;
    };
    const Row rows[] = {
        { "no greeting", [](ScriptedServer &s) { s.greeting.clear(); }, FtpClient::ConnectToHost },
        { "no reply to a command",
            [](ScriptedServer &s) { s.handlers["NOOP"] = [](ScriptedServer &, const QByteArray &) {}; },
            FtpClient::RawCommand },
        { "data stops flowing",
            [](ScriptedServer &s) {
                // The 150 announces data, a few bytes follow, and then neither the end of the data
                // connection nor a final reply comes. Replies alone would not reveal this, as the
                // last one was positive.
                s.handlers["RETR"] = [](ScriptedServer &srv, const QByteArray &) { srv.reply("150 here\r\n"); };
                s.onData = [](ScriptedServer &srv) { srv.dataSocket->write("a few bytes, then nothing"); };
            },
            FtpClient::Get },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedServer server;
        row.setUp(server);
        FtpClient ftp;
        // Both limits are cut to 300 ms so that each row fails quickly.
        ftp.setTimeouts(300, 300);
        FtpClient::Command failed = FtpClient::None;
        QObject::connect(&ftp, &FtpClient::commandFinished, [&](int, bool error) {
            // The command is read inside the slot, while currentCommand() still names the failed
            // one, and only the first failure is kept.
            if (error && failed == FtpClient::None)
                failed = ftp.currentCommand();
        });
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        ftp.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ftp.login(QStringLiteral("u"), QStringLiteral("p"));
        ftp.rawCommand("NOOP");
        ftp.get("f", &out);
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(zq::test::waitFor([&] { return failed != FtpClient::None; }, 5000));
        EXPECT_EQ(failed, row.failing);
        EXPECT_EQ(ftp.lastError(), FtpClient::TimedOut);
        EXPECT_EQ(ftp.state(), FtpClient::Unconnected);
        // Leaves ample room over the 300 ms limits for a slow machine and still proves that the
        // wait has an end.
        EXPECT_LT(t.elapsed(), 4000);
    }
}

// A full disk is reported with the file and the system's reason.
TEST_F(FtpClientPeer, FullDiskNamesTheFileAndTheReason)
{
    ASSERT_TRUE(zq::test::writeFile(root + "/f.bin", QByteArray(256 * 1024, 'f')));
    FtpClient ftp;
    logIn(ftp);
    // On Linux this device can be opened for writing, but each write fails with ENOSPC, which
    // gives a full disk without filling one.
    QFile full(QStringLiteral("/dev/full"));
    // Without Unbuffered, QFile could accept the data into its own buffer and the error would
    // appear only at a later flush, not at the client's write.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QSignalSpy finished(&ftp, &FtpClient::commandFinished);
    ftp.get("f.bin", &full);
    ASSERT_TRUE(waitDone(ftp));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished.at(0).at(1).toBool());
    EXPECT_TRUE(ftp.errorString().contains(QLatin1String("/dev/full"))) << ftp.errorString().toStdString();
    // The system's text for the error is asked for at run time because it depends on the locale
    // and the C library.
    EXPECT_TRUE(ftp.errorString().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << ftp.errorString().toStdString();
}
