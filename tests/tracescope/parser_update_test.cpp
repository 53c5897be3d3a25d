// The parser-info download against a local HTTP peer: which tables are
// replaced, what the list says, and the main window reloading the table each
// time the file is replaced.
#include "modal_answerer.h"
#include "test_env.h"

#include "shared/lng_table.h"
#include "tracescope/call_fetch_parameter.h"
#include "tracescope/parser_update.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_view_main_window.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QMap>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using zq::test::makeTempDir;
using zq::test::readFile;
using zq::test::writeFile;

namespace {

// One canned reply, filled in field order: { 500, newDe } sets status and body and leaves cutAt at
// -1. A default one is a 200 with an empty body.
struct Answer
{
    int status = 200;
    QByteArray body;
    // A negative value sends the whole body, so 0 would still count as a cut: headers and then
    // nothing.
    int cutAt = -1; // close after this many body bytes (Content-Length stays full)
};

// Answers GET requests from a table of paths; anything else is a 404.
class HttpPeer : public QObject
{
public:
    HttpPeer()
    {
        // One newConnection signal can stand for several waiting sockets, so the loop drains the
        // queue. Each socket gets its own readyRead handler.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        });
        // Port 0 lets the system pick a free port, so tests that run at the same time do not
        // collide. port() then tells which one belongs in the address.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QMap<QByteArray, Answer> answers;
    // Requested paths in order of arrival, unknown ones included, so a test can check what was
    // asked, how often and in which order.
    QList<QByteArray> paths;

private:
    // Runs each time bytes arrive. A request may come in pieces, so they collect per socket until
    // the blank line that ends the headers; then it is answered and the connection closed.
    void serve(QTcpSocket *s)
    {
        QByteArray &buffer = m_buffers[s];
        buffer += s->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The request line reads "GET /path HTTP/1.1", so the second piece is the path. A query
        // would still be attached to it.
        const QByteArray path = buffer.split(' ').value(1);
        paths << path;
        const Answer a = answers.value(path, Answer { 404, "<html>not here</html>" });
        // The length is that of the full body even when cutAt shortens what is sent. That mismatch
        // is how the client can tell a cut transfer from a finished one.
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status)
            + " X\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += a.cutAt < 0 ? a.body : a.body.left(a.cutAt);
        s->write(out);
        // Qt writes out the pending bytes before it closes the connection, so the reply still
        // leaves in full.
        s->disconnectFromHost();
        // Ends the life of the entry that buffer refers to; nothing below may use buffer.
        m_buffers.remove(s);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// A small valid table in which only the text of t_0abc varies. The parser gives that text back as
// typeName(0x0abc), which the reload test relies on.
QByteArray table(const QByteArray &name) { return zq::lngEncode({ { "t_0abc", name }, { "c_0001", "code" } }); }

} // namespace

// Each row starts in a fresh folder with two old tables, runs one whole download and compares both
// files byte for byte. The languages are judged apart: where one fails, its old file stays and the
// other is still replaced.
TEST(ParserUpdate, DownloadTable)
{
    const QByteArray oldDe = table("old de"), oldEn = table("old en");
    const QByteArray newDe = table("new de"), newEn = table("new en");
    struct Row
    {
        const char *what;
        QMap<QByteArray, Answer> answers;
        QByteArray de, en; // the files afterwards
        QStringList wantLines; // each must be among the list lines
        // 16 << 20 is 16 MiB, ample for these tables. The last row lowers it to 10 bytes and
        // expects both otherwise good tables to be refused.
        qint64 limit = 16 << 20;
    };
    const QByteArray pde = "/info/parserinfo_de.lng", pen = "/info/parserinfo_en.lng";
    const std::vector<Row> rows = {
        { "both replaced", { { pde, { 200, newDe } }, { pen, { 200, newEn } } }, newDe, newEn,
            { "downloading", "activating", "ok" } },
        { "one missing", { { pen, { 200, newEn } } }, oldDe, newEn, { "not_found" } },
        { "server error", { { pde, { 500, newDe } }, { pen, { 503, newEn } } }, oldDe, oldEn, { "not_found" } },
        // Cut right after a whole table: what arrived reads as complete, but
        // the body was not.
        { "cut body", { { pde, { 200, newDe + QByteArray(64, '\0'), int(newDe.size()) } }, { pen, { 200, newEn } } },
            oldDe, newEn, { "ok" } },
        { "not a table", { { pde, { 200, "<html>moved</html>" } }, { pen, { 200, newEn } } }, oldDe, newEn,
            { "bad_table" } },
        { "over the size limit", { { pde, { 200, newDe } }, { pen, { 200, newEn } } }, oldDe, oldEn, { "bad_table" },
            10 },
    };
    for (const Row &r : rows) {
        const QString dir = makeTempDir(QStringLiteral("update"));
        QDir::setCurrent(dir);
        ASSERT_TRUE(writeFile(dir + "/parserinfo_de.lng", oldDe));
        ASSERT_TRUE(writeFile(dir + "/parserinfo_en.lng", oldEn));
        HttpPeer peer;
        peer.answers = r.answers;
        auto *dialog = new ParserUpdate;
        dialog->setMaxTableSize(r.limit);
        // The query must not reach the requests: the paths expected below end in ".lng", without
        // "?x=1".
        dialog->start(QStringLiteral("http://127.0.0.1:%1/info?x=1").arg(peer.port()));
        // Peer and dialog live in this thread, so both make progress only while this wait runs the
        // event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isDone(); }, 20000)) << r.what;
        const QStringList lines = dialog->lines();
        const QString all = lines.join(QLatin1Char('\n'));
        // Both files are asked for exactly once and in this order, even when the first one fails.
        EXPECT_EQ(peer.paths, QList<QByteArray>({ pde, pen })) << r.what;
        EXPECT_EQ(readFile(dir + "/parserinfo_de.lng"), r.de) << r.what << "\n" << all.toStdString();
        EXPECT_EQ(readFile(dir + "/parserinfo_en.lng"), r.en) << r.what << "\n" << all.toStdString();
        for (const QString &want : r.wantLines)
            EXPECT_TRUE(all.contains(want)) << r.what << ": no " << want.toStdString() << " in\n" << all.toStdString();
        EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2) << r.what << ": no leftovers";
        delete dialog;
    }
}

TEST(ParserUpdate, StatusAnswersAreNotNetworkErrors)
{
    // Whatever status the server answers, the list says "not_found" and
    // nothing more: the transfer itself went well.
    QDir::setCurrent(makeTempDir(QStringLiteral("statuses")));
    // Some of these can get special treatment from a network client, such as a redirect (301) or a
    // request for credentials (401, 407). The peer sends no Location or authentication header with
    // them.
    for (const int status : { 301, 400, 401, 403, 404, 405, 407, 410, 416, 500, 501, 503 }) {
        HttpPeer peer;
        for (const QByteArray lang : { "de", "en" })
            peer.answers["/s/parserinfo_" + lang + ".lng"] = Answer { status, "<html>no</html>" };
        ParserUpdate dialog;
        dialog.start(QStringLiteral("http://127.0.0.1:%1/s").arg(peer.port()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isDone(); }, 20000)) << status;
        EXPECT_EQ(dialog.lines().join('|').toStdString(),
            "downloading parserinfo_de.lng|not_found parserinfo_de.lng|"
            "downloading parserinfo_en.lng|not_found parserinfo_en.lng")
            << status;
    }
}

TEST(ParserUpdate, PathsAndPorts)
{
    // A folder path ending in "/" gives a doubled slash; the port is the
    // address's own.
    QDir::setCurrent(makeTempDir(QStringLiteral("paths")));
    HttpPeer peer;
    ParserUpdate dialog;
    dialog.start(QStringLiteral("http://127.0.0.1:%1/a/b/").arg(peer.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isDone(); }, 20000));
    EXPECT_EQ(peer.paths, QList<QByteArray>({ "/a/b//parserinfo_de.lng", "/a/b//parserinfo_en.lng" }));
    // The peer has no answers set, so both requests end as 404.
    EXPECT_EQ(dialog.lines().filter(QStringLiteral("not_found")).size(), 2);

    // Nothing listens at the port: the client's error, and the dialog ends.
    QTcpServer closed;
    // Listening and closing again yields a port number that was free a moment ago, so a connection
    // to it should be refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 deadPort = closed.serverPort();
    closed.close();
    ParserUpdate refused;
    refused.start(QStringLiteral("http://127.0.0.1:%1/x").arg(deadPort));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.isDone(); }, 20000));
    EXPECT_EQ(refused.lines().size(), 4) << refused.lines().join('\n').toStdString(); // downloading + error, twice
}

TEST(ParserUpdate, UnwritableTargetIsReported)
{
    // A folder in the table's place cannot be replaced (as root, permissions
    // would not stop the write).
    const QString dir = makeTempDir(QStringLiteral("unwritable"));
    QDir::setCurrent(dir);
    // The inner folder keeps the target from being empty, so neither a rename over it nor a plain
    // rmdir could clear the way.
    ASSERT_TRUE(QDir().mkpath(dir + "/parserinfo_de.lng/inside"));
    HttpPeer peer;
    peer.answers["/i/parserinfo_de.lng"] = Answer { 200, table("new") };
    ParserUpdate dialog;
    dialog.start(QStringLiteral("http://127.0.0.1:%1/i").arg(peer.port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isDone(); }, 20000));
    EXPECT_TRUE(dialog.lines().contains("can_not_write " + dir + "/parserinfo_de.lng"))
        << dialog.lines().join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(dir + "/parserinfo_de.lng/inside").isDir());
}

// Three rounds rather than one, because a reload that works for the first replacement could still
// miss the later ones.
TEST(ParserUpdate, MainWindowReloadsEachReplacement)
{
    const QString dir = makeTempDir(QStringLiteral("reload"));
    QDir::setCurrent(dir);
    // The UI language is "de" by default.
    ASSERT_EQ(parserInfoFileName(), "parserinfo_de.lng");
    // Has to be in place before the window is built: the parser is expected to know "start" right
    // after the constructor.
    ASSERT_TRUE(writeFile(dir + "/parserinfo_de.lng", table("start")));
    HttpPeer peer;
    const QString address = QStringLiteral("http://127.0.0.1:%1/info").arg(peer.port());

    TraceViewMainWindow window;
    TraceParser *parser = TraceParser::instance();
    EXPECT_EQ(parser->typeName(0x0abc), "start");

    QStringList offered;
    int asked = 0;
    ModalAnswerer driver([&](QWidget *w) {
        auto *input = qobject_cast<QInputDialog *>(w);
        if (!input)
            return false;
        ++asked;
        // Copied before the text is set, so this holds what the dialog itself suggested. Each
        // round overwrites it, and the last one is checked.
        offered = input->comboBoxItems();
        input->setTextValue(address);
        input->accept();
        return true;
    });
    for (const QByteArray name : { "first", "second", "third" }) {
        peer.answers[QByteArray("/info/parserinfo_de.lng")] = Answer { 200, table(name) };
        window.updateParser();
        auto *dialog = window.findChild<ParserUpdate *>();
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isDone(); }, 20000));
        // Open: the command does nothing.
        window.updateParser();
        // A finished download does not mean a finished reload, so the test waits for the new name
        // itself and not only for isDone().
        ASSERT_TRUE(QTest::qWaitFor([&] { return parser->typeName(0x0abc) == QLatin1String(name); }, 10000))
            << name.constData() << " not loaded; have " << parser->typeName(0x0abc).toStdString();
        dialog->close();
        // The next round needs the old dialog gone: while it exists, updateParser() does nothing
        // and findChild() would return the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.findChild<ParserUpdate *>(); }, 5000));
    }
    // One question per round: the second updateParser() call in each round asked nothing.
    EXPECT_EQ(asked, 3);
    // By the third round the address used before comes first and the built-in one second; using it
    // repeatedly did not list it twice.
    EXPECT_EQ(offered, QStringList({ address, ParserUpdate::builtInAddress() }));
    std::unique_ptr<QSettings> s(newViewerSettings());
    EXPECT_EQ(s->value(QStringLiteral("update_url")).toString(), address);
}
