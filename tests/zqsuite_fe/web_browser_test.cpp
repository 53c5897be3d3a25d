/*
 * Drives WebBrowser with pages from the simulator and with canned replies, and checks downloads,
 * uploads, pop-ups, printing, plug-ins and the user agent. A modal dialog blocks the code that
 * opens it, so a test first queues its answers in a ModalAnswerer, then clicks or calls, then
 * waits for a result or for the queue to run empty. Opened files end in a DesktopCatcher instead
 * of a real viewer. The fixture shares one simulator among its tests; the folders last used sit in
 * process-wide settings, which the tests set before they count on them.
 */
#include "zqsuite_fe/download_item.h"
#include "zqsuite_fe/my_web_page.h"
#include "zqsuite_fe/web_browser.h"

#include "http_pattern.h"
#include "modal_answerer.h"
#include "sim_process.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPrintDialog>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTranslator>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Long enough for a loaded machine running everything under the sanitizers;
// the waits end as soon as their condition holds.
constexpr int kWait = 60000;

// The permission bits of a file or folder (~0u when it is missing).
unsigned modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return ~0u;
    // Keeps the special bits (setuid, setgid, sticky) with the permissions and drops the file
    // type, so a comparison with 0600 also fails on an unwanted special bit. The masked value can
    // never be ~0u.
    return unsigned(st.st_mode & 07777);
}

// What the desktop was asked to open.
class DesktopCatcher : public QObject
{
    Q_OBJECT
public:
    // The handler is process-wide and finds the slot by its name, so the class needs its
    // meta-object, and only one catcher can be in charge at a time.
    DesktopCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~DesktopCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// A finished response with the given Content-disposition (null: none).
class CannedReply : public QNetworkReply
{
public:
    CannedReply(const QByteArray &disposition, const QByteArray &body)
        : m_data(body)
    {
        // Null and empty differ here: a null header is not set at all, an empty one would be.
        if (!disposition.isNull())
            setRawHeader("Content-disposition", disposition);
        setUrl(QUrl(QStringLiteral("http://127.0.0.1/x")));
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Put off to the event loop, because the receiver can connect only after the constructor
        // returns and would miss signals sent from here. The finished state is set before
        // finished() goes out, so that a slot asking isFinished() gets true.
        QTimer::singleShot(0, this, [this] {
            Q_EMIT readyRead();
            setFinished(true);
            Q_EMIT finished();
        });
    }
    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }

protected:
    // Gives at most what is left: for the body "data" a read of 16 gives 4 bytes, the next one 0.
    qint64 readData(char *data, qint64 max) override
    {
        const qint64 n = qMin<qint64>(max, m_data.size() - m_pos);
        memcpy(data, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// Shows the bare file name as the question's text.
class NameOnly : public QTranslator
{
public:
    NameOnly() { QCoreApplication::installTranslator(this); }
    ~NameOnly() override { QCoreApplication::removeTranslator(this); }
    QString translate(const char *, const char *source, const char *, int) const override
    {
        // The caller puts the file name in place of %1. A null string for any other key means no
        // translation here, so Qt goes on to other translators and at last to the key.
        return qstrcmp(source, "download_file") == 0 ? QStringLiteral("%1") : QString();
    }
};

class WebBrowserTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sim = new zqsim::test::SimProcess;
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        // A fresh folder for each test, so an empty folder at the end proves that nothing was
        // written there. The setting holds the folder with a trailing slash.
        downloads = zq::test::makeTempDir(QStringLiteral("downloads"));
        QSettings().setValue(QStringLiteral("browser/download_path"), downloads + QLatin1Char('/'));
    }

    QUrl page(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(sim->httpPort).arg(path));
    }

    static bool load(QWebView &view, const QUrl &url)
    {
        // The spy has to be in place before load(), or a quick end could be missed. The signal's
        // argument tells success, so a failed load gives false just as a timeout does.
        QSignalSpy done(&view, &QWebView::loadFinished);
        view.load(url);
        return done.wait(kWait) && done.first().value(0).toBool();
    }

    // Shown at a size where the pages' links can be clicked, with path loaded.
    bool show(QWebView &view, const QString &path) const
    {
        view.resize(800, 600);
        view.show();
        return load(view, page(path));
    }

    // The element has to be in the visible part of an unscrolled page, because its page position
    // is used as the position in the widget. The assertion leaves only this helper: after a
    // missing element the calling test goes on.
    static void clickElement(QWebView &view, const QString &selector)
    {
        const QWebElement e = view.page()->mainFrame()->findFirstElement(selector);
        ASSERT_FALSE(e.isNull()) << qPrintable(selector);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, e.geometry().center());
    }

    static inline zqsim::test::SimProcess *sim = nullptr;
    QString downloads;
};

// Pop-ups have no parent, so they are looked up among the top-level widgets. The cast relies on
// the property being set on main windows alone.
QList<QMainWindow *> popups()
{
    QList<QMainWindow *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->property("is_browser_popup").toBool())
            out << static_cast<QMainWindow *>(w);
    return out;
}

} // namespace

TEST(ContentDisposition, FileNameAndSuffixRules)
{
    const QString folder = zq::test::makeTempDir(QStringLiteral("rules")) + QLatin1Char('/');
    QSettings().setValue(QStringLiteral("browser/download_path"), folder);
    const auto Q = QMessageBox::NoButton; // no question asked
    // Open is the default for the suffix pdf in lower case, Save for the other suffixes that get a
    // question. zqf, qdx, a name without suffix and no name at all go straight to the save dialog.
    const struct
    {
        QByteArray header;
        // The rules behind the names: filename* wins over filename unless its character set is not
        // accepted, as with koi8-r, which falls back to fallback.pdf. Only the part after the last
        // slash or backslash is kept, and ".." gives no name. Control characters are dropped, a
        // semicolon inside quotes belongs to the name, and a missing closing quote is tolerated.
        QString name;
        QMessageBox::StandardButton defaultButton;
    } rows[] = {
        { "attachment; filename=report.pdf", QStringLiteral("report.pdf"), QMessageBox::Open },
        { "attachment; filename=\"report.pdf\"", QStringLiteral("report.pdf"), QMessageBox::Open },
        { "attachment; filename=\"a;b.txt\"; size=3", QStringLiteral("a;b.txt"), QMessageBox::Save },
        { "attachment; filename=\"say \\\"hi\\\".txt\"", QStringLiteral("say \"hi\".txt"), QMessageBox::Save },
        { "attachment; filename=\"x.txt\"; filename*=UTF-8''%C3%A4rger%20x.pdf", QStringLiteral("\u00e4rger x.pdf"),
            QMessageBox::Open },
        { "attachment; filename*=iso-8859-1'en'%E4.txt", QStringLiteral("\u00e4.txt"), QMessageBox::Save },
        { "attachment; filename*=koi8-r''x.zqf; filename=fallback.pdf", QStringLiteral("fallback.pdf"),
            QMessageBox::Open },
        { "attachment; FILENAME=Upper.PDF", QStringLiteral("Upper.PDF"), QMessageBox::Save },
        { "attachment; filename=\"../../etc/passwd.txt\"", QStringLiteral("passwd.txt"), QMessageBox::Save },
        { "attachment; filename=\"C:\\\\temp\\\\win.pdf\"", QStringLiteral("win.pdf"), QMessageBox::Open },
        { "attachment; filename=\"/abs/a.tar.gz\"", QStringLiteral("a.tar.gz"), QMessageBox::Save },
        { "attachment; filename=\"..\"", QString(), Q },
        { "attachment; filename=\"bad\x01name.zqf\"", QStringLiteral("badname.zqf"), Q },
        { "attachment; filename=cfg.zqf", QStringLiteral("cfg.zqf"), Q },
        { "attachment; filename=cfg.qdx", QStringLiteral("cfg.qdx"), Q },
        { "attachment; filename=README", QStringLiteral("README"), Q },
        { "attachment", QString(), Q },
        { QByteArray(), QString(), Q },
        { "inline; filename=\"unterminated.pdf", QStringLiteral("unterminated.pdf"), QMessageBox::Open },
    };
    WebBrowser browser;
    ModalAnswerer answers;
    for (const auto &row : rows) {
        QString text;
        QMessageBox::StandardButton def = QMessageBox::NoButton;
        QStringList filters;
        QString initial;
        // The complete suffix starts after the first dot: a.tar.gz gives tar.gz and the filter
        // "*.tar.gz". Without a suffix the filter is "*." with nothing after the dot.
        const QString suffix = QFileInfo(row.name).completeSuffix();
        if (row.defaultButton != Q)
            answers.push(ModalAnswerer::clickBox(QMessageBox::Save, &text, nullptr, &def));
        // The empty answer cancels the save dialog, so the rows write no file and the folder must
        // be empty at the end.
        answers.push(ModalAnswerer::fileDialog(QString(), nullptr, &filters, &initial));
        const int before = answers.seen();
        browser.handleUnsupportedContent(new CannedReply(row.header, "data"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait)) << row.header.constData();
        EXPECT_EQ(def, row.defaultButton) << row.header.constData();
        if (row.defaultButton != Q) {
            EXPECT_EQ(text, QStringLiteral("download_file")) << "no translation: the key";
            EXPECT_EQ(answers.seen() - before, 2);
        }
        // The save dialog starts at the folder plus the name, filtered by the suffix.
        EXPECT_EQ(filters, QStringList(QStringLiteral("*.") + suffix)) << row.header.constData();
        if (!row.name.contains(QLatin1Char('"'))) {
            EXPECT_EQ(QDir::cleanPath(initial), QDir::cleanPath(folder + row.name)) << row.header.constData();
        }
        QTest::qWait(20);
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST(ContentDisposition, BadInputGivesNoNameAndNoFault)
{
    const QByteArray inputs[] = { "", ";", ";;;", "=", "filename", "filename=", "filename=\"", "filename=\"\\",
        "filename*=", "filename*=''", "filename*=UTF-8'", "filename*=UTF-8''%", "filename*=UTF-8''%ZZ",
        QByteArray(100000, ';'), QByteArray(5000, '"') };
    for (const QByteArray &in : inputs) {
        const QString name = contentDispositionFileName(in);
        EXPECT_FALSE(name.contains(QLatin1Char('/'))) << in.left(40).constData();
        // None of these inputs has a real name in it, so a long result would mean that raw header
        // text came through.
        EXPECT_LT(name.size(), 10) << in.left(40).constData();
    }
}

TEST(DownloadItemFiles, UniqueNamesAreCreatedExclusively)
{
    const QString dir = zq::test::makeTempDir(QStringLiteral("unique"));
    // The target does not exist, so a check that follows links would take b.pdf for free, and a
    // plain create would make the file gone. Exclusive creation fails on the link itself, and the
    // name moves on to b_1.pdf.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("/gone"), dir + QStringLiteral("/b.pdf")));
    // The number goes before the first dot, not the last, so the whole suffix tar.gz stays
    // together. The rows build on each other: a repeated name meets the files made by the rows
    // before.
    const struct
    {
        QString name;
        QString got;
    } rows[] = {
        { QStringLiteral("a.tar.gz"), QStringLiteral("a.tar.gz") },
        { QStringLiteral("a.tar.gz"), QStringLiteral("a_1.tar.gz") },
        { QStringLiteral("a.tar.gz"), QStringLiteral("a_2.tar.gz") },
        { QStringLiteral("b.pdf"), QStringLiteral("b_1.pdf") }, // a dangling link is not followed
        { QStringLiteral("plain"), QStringLiteral("plain") },
        { QStringLiteral("plain"), QStringLiteral("plain_1") },
    };
    for (const auto &row : rows) {
        QFile f;
        ASSERT_TRUE(DownloadItem::createUniqueFile(dir, row.name, &f));
        EXPECT_EQ(QFileInfo(f.fileName()).fileName(), row.got);
        EXPECT_TRUE(f.isOpen());
        // Must hold whatever the umask is; the usual 022 alone would give 0644.
        EXPECT_EQ(modeOf(f.fileName()), 0600u) << qPrintable(row.got);
    }
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/gone")));
    QFile f;
    EXPECT_FALSE(DownloadItem::createUniqueFile(dir + QStringLiteral("/missing/folder"), QStringLiteral("x"), &f));
}

TEST_F(WebBrowserTest, PageSetUp)
{
    WebBrowser browser;
    EXPECT_TRUE(qobject_cast<MyWebPage *>(browser.page()));
    EXPECT_FALSE(browser.pageAction(QWebPage::Back)->isVisible());
    // 96 dpi is a zoom of 1; at 144 dpi it would be 1.5.
    EXPECT_NEAR(browser.zoomFactor(), browser.logicalDpiY() / 96.0, 1e-6);
    EXPECT_TRUE(browser.page()->settings()->testAttribute(QWebSettings::PluginsEnabled));
    // Without this QtWebKit does not hand over responses it cannot show, and no download would
    // start.
    EXPECT_TRUE(browser.page()->forwardUnsupportedContent());

    // Reports its own deletion through a flag of the test. The flag is declared before the browser
    // that owns the factory, so it is still there when the destructor writes to it.
    struct Factory : WebBrowserPluginFactory
    {
        bool *deleted;
        explicit Factory(bool *d)
            : deleted(d)
        {
        }
        ~Factory() override { *deleted = true; }
        QWidget *create() override { return new QWidget; }
    };
    bool deleted = false;
    {
        // The inner scope ends the browser, and the factory given to it has to go with it. The
        // widget is declared after the browser and so goes first.
        WebBrowser owner;
        owner.addPlugin(QStringLiteral("clsid:1"), new Factory(&deleted));
        std::unique_ptr<QWidget> w(owner.createPluginWidget(QStringLiteral("clsid:1")));
        EXPECT_TRUE(w);
        EXPECT_EQ(owner.createPluginWidget(QStringLiteral("clsid:2")), nullptr);
    }
    EXPECT_TRUE(deleted);
}

TEST_F(WebBrowserTest, UserAgentNamesTheSuite)
{
    WebBrowser browser;
    ASSERT_TRUE(load(browser, page(QStringLiteral("downloads"))));
    const QString ua
        = browser.page()->mainFrame()->evaluateJavaScript(QStringLiteral("navigator.userAgent")).toString();
    EXPECT_TRUE(ua.endsWith(QStringLiteral(" / ZQ-Suite"))) << qPrintable(ua);
    EXPECT_TRUE(ua.startsWith(QStringLiteral("Mozilla/"))) << qPrintable(ua);
    EXPECT_TRUE(sim->waitForTranscript("-- http user-agent " + ua.toUtf8()));
}

TEST_F(WebBrowserTest, OpenedDownloadKeepsThePageAndGoesToTheDesktop)
{
    DesktopCatcher desktop;
    ModalAnswerer answers;
    WebBrowser browser;
    ASSERT_TRUE(show(browser, QStringLiteral("downloads")));

    QString text;
    QMessageBox::StandardButton def;
    answers.push(ModalAnswerer::clickBox(QMessageBox::Open, &text, nullptr, &def));
    // The dot of the id is escaped, since #report.pdf would mean the id report with the class pdf.
    clickElement(browser, QStringLiteral("#report\\.pdf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, kWait));
    EXPECT_EQ(def, QMessageBox::Open);
    const QString opened = desktop.urls.first().toLocalFile();
    // In a folder of the user's own below the temporary folder, readable by
    // the user alone.
    const QFileInfo folder(QFileInfo(opened).absolutePath());
    EXPECT_EQ(folder.absoluteFilePath(), QFileInfo(DownloadItem::openFolder()).absoluteFilePath());
    EXPECT_EQ(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(modeOf(folder.absoluteFilePath()), 0700u);
    EXPECT_EQ(modeOf(opened), 0600u);
    EXPECT_EQ(zq::test::readFile(opened), QByteArray("%PDF-1.4\n% simulated report\n%%EOF\n"));

    // Again: a new name beside the first.
    answers.push(ModalAnswerer::clickBox(QMessageBox::Open));
    clickElement(browser, QStringLiteral("#report\\.pdf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return desktop.urls.size() == 2; }, kWait));
    const QString second = desktop.urls.at(1).toLocalFile();
    EXPECT_NE(second, opened);
    EXPECT_EQ(modeOf(second), 0600u);
    // The exact number is left open, since the folder is shared and may hold files from earlier
    // runs.
    EXPECT_TRUE(QFileInfo(second).fileName().startsWith(QStringLiteral("report_"))) << qPrintable(second);
    QFile::remove(opened);
    QFile::remove(second);

    // The page that held the link is still there: no error page over it.
    QTest::qWait(300);
    // Handing a response over as a download breaks off the page load that asked for it, and WebKit
    // can show that as an error page.
    EXPECT_EQ(browser.title(), QStringLiteral("Downloads"));
    EXPECT_FALSE(browser.page()->mainFrame()->toPlainText().contains(QStringLiteral("interrupted")));
}

TEST_F(WebBrowserTest, SavedDownloadsReachTheChosenFile)
{
    NameOnly names;
    ModalAnswerer answers;
    WebBrowser browser;
    ASSERT_TRUE(show(browser, QStringLiteral("downloads")));
    const QString other = zq::test::makeTempDir(QStringLiteral("chosen"));
    // Where answer and written differ, the suffix of the offered name is added to the typed one:
    // big becomes big.bin and q becomes q.tar.gz. With no name offered there is nothing to add,
    // and plain stays plain.
    const struct
    {
        QString link;
        bool question;
        QString offered; // file name the save dialog starts with
        QString answer; // typed into the save dialog
        QString written; // file that must appear
        QByteArray body;
    } rows[] = {
        { QStringLiteral("large"), true, QStringLiteral("large.bin"), other + QStringLiteral("/big"),
            other + QStringLiteral("/big.bin"), zqsim::bodyPattern(6 * 1024 * 1024) },
        { QStringLiteral("config\\.zqf"), false, QStringLiteral("config.zqf"), other + QStringLiteral("/c.zqf"),
            other + QStringLiteral("/c.zqf"), QByteArray("ZQF\x01config") },
        { QStringLiteral("noname"), false, QString(), other + QStringLiteral("/plain"),
            other + QStringLiteral("/plain"), QByteArray("no name at all") },
        { QStringLiteral("quoted"), true, QStringLiteral("my \"best\"; list.tar.gz"), other + QStringLiteral("/q"),
            other + QStringLiteral("/q.tar.gz"), QByteArray("tar bytes") },
        { QStringLiteral("encoded"), true, QStringLiteral("r\u00e9sum\u00e9 one.txt"), other + QStringLiteral("/e.txt"),
            other + QStringLiteral("/e.txt"), QByteArray("resume") },
        { QStringLiteral("path"), true, QStringLiteral("evil.pdf"), other + QStringLiteral("/evil.pdf"),
            other + QStringLiteral("/evil.pdf"), QByteArray("%PDF-1.4 evil") },
    };
    for (const auto &row : rows) {
        // Each save moves the setting to the chosen folder (checked at the end of the loop), so it
        // is put back for the next row.
        QSettings().setValue(QStringLiteral("browser/download_path"), downloads + QLatin1Char('/'));
        QString initial, question;
        if (row.question)
            answers.push(ModalAnswerer::clickBox(QMessageBox::Save, &question));
        answers.push(ModalAnswerer::fileDialog(row.answer, nullptr, nullptr, &initial));
        clickElement(browser, QLatin1Char('#') + row.link);
        // A missing file has size 0 and no body here is empty, so this waits until the last byte
        // is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(row.written).size() == row.body.size(); }, kWait))
            << qPrintable(row.link);
        if (row.question) {
            EXPECT_EQ(question, row.offered);
        }
        // (The file dialog itself reads quotes as a list of names.)
        if (!row.offered.contains(QLatin1Char('"'))) {
            EXPECT_EQ(QDir::cleanPath(initial), QDir::cleanPath(downloads + QLatin1Char('/') + row.offered));
        }
        QTest::qWait(50);
        // Hashes keep a failure readable; comparing the contents directly could print megabytes.
        EXPECT_EQ(QCryptographicHash::hash(zq::test::readFile(row.written), QCryptographicHash::Sha1),
            QCryptographicHash::hash(row.body, QCryptographicHash::Sha1))
            << qPrintable(row.link);
        EXPECT_EQ(QSettings().value(QStringLiteral("browser/download_path")).toString(), other + QLatin1Char('/'));
    }
    // Nothing ever landed outside the chosen folder.
    EXPECT_TRUE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir::homePath() + QStringLiteral("/.config/autostart/evil.pdf")));
}

TEST_F(WebBrowserTest, CancelledAndCutDownloadsLeaveNothing)
{
    DesktopCatcher desktop;
    ModalAnswerer answers;
    WebBrowser browser;
    ASSERT_TRUE(show(browser, QStringLiteral("downloads")));
    const QString openFolder = DownloadItem::openFolder();
    // Leftovers of earlier runs may be here, so the end is compared with this list and not with an
    // empty one.
    const QStringList tempBefore = QDir(openFolder).entryList(QStringList(QStringLiteral("cut*")));

    // Cancel in the question, cancel in the save dialog: nothing written.
    answers.push(ModalAnswerer::clickBox(QMessageBox::Cancel));
    clickElement(browser, QStringLiteral("#report\\.pdf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait));
    answers.push(ModalAnswerer::fileDialog(QString()));
    clickElement(browser, QStringLiteral("#config\\.zqf"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait));

    // A disk that is full: the write fails and says so.
    QString failure;
    // On Linux /dev/full opens normally and fails each write with "no space left". The link noname
    // fits because it offers no suffix that would be added to the path.
    answers.push(ModalAnswerer::fileDialog(QStringLiteral("/dev/full"), nullptr, nullptr, nullptr, true));
    answers.push(ModalAnswerer::clickBox(QMessageBox::Ok, &failure));
    clickElement(browser, QStringLiteral("#noname"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait));
    EXPECT_EQ(failure, QStringLiteral("Download failed"));

    // A connection cut in mid-download: the error is shown, nothing opened,
    // the temporary file removed.
    // The error may come while the question is still open.
    QString error;
    // Serves both boxes, as their order is not fixed: a box with an Open button is the question,
    // any other is the error.
    const auto openOrOk = [&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_TRUE(box);
        if (box->button(QMessageBox::Open)) {
            box->button(QMessageBox::Open)->click();
        } else {
            error = box->text();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Download"));
            box->button(QMessageBox::Ok)->click();
        }
    };
    // One answer for the question and one for the error; if the cut comes first, only one is used.
    answers.push(openOrOk);
    answers.push(openOrOk);
    clickElement(browser, QStringLiteral("#cut"));
    // The question is not asked when the cut came before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !error.isEmpty(); }, kWait));
    // A question still open under the error box is answered, and the
    // temporary file goes, when the item is done.
    const auto cutEntries = [&] { return QDir(openFolder).entryList(QStringList(QStringLiteral("cut*"))); };
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !QApplication::activeModalWidget() && cutEntries() == tempBefore; }, kWait));
    // Drops an answer that was not needed, so that it cannot wait for a later dialog.
    answers.clear();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(desktop.urls.isEmpty());
    EXPECT_EQ(cutEntries(), tempBefore);
    EXPECT_TRUE(QDir(downloads).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(WebBrowserTest, PopUpWindowsAndTheirDownloads)
{
    DesktopCatcher desktop;
    ModalAnswerer answers;
    WebBrowser browser;
    // Set before the click, because the pop-up takes its prefix from the browser that opens it.
    browser.setTitlePrefix(QStringLiteral("ZQ-Suite Remote"));
    ASSERT_TRUE(show(browser, QStringLiteral("popup")));
    clickElement(browser, QStringLiteral("#open"));
    ASSERT_TRUE(QTest::qWaitFor([] { return popups().size() == 1; }, kWait));
    QMainWindow *popup = popups().first();
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("ZQ-Suite Remote"));
    EXPECT_TRUE(popup->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(popup->parent(), nullptr);
    auto *view = qobject_cast<WebBrowser *>(popup->centralWidget());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->titlePrefix(), QStringLiteral("ZQ-Suite Remote"));
    EXPECT_TRUE(qobject_cast<MyWebPage *>(view->page()));
    // With this policy the widget's own actions make up the context menu, so print is its only
    // entry.
    EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(view->actions().size(), 1);
    QAction *print = view->actions().first();
    EXPECT_EQ(print->text(), QStringLiteral("print"));
    EXPECT_EQ(print->shortcut(), QKeySequence(QKeySequence::Print));
    const auto bars = popup->findChildren<QToolBar *>();
    ASSERT_EQ(bars.size(), 1);
    EXPECT_TRUE(bars.first()->windowTitle().isEmpty());
    EXPECT_EQ(bars.first()->actions(), QList<QAction *>({ print }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->title() == QStringLiteral("Pop-up child"); }, kWait));

    // The print action asks with the print dialog, queued.
    QString printTitle;
    answers.push([&](QWidget *w) {
        printTitle = w->windowTitle();
        EXPECT_TRUE(qobject_cast<QPrintDialog *>(w));
        static_cast<QDialog *>(w)->reject();
    });
    print->trigger();
    // Still empty right after trigger(): the dialog opens from the event loop, not inside the
    // call.
    EXPECT_TRUE(printTitle.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait));
    EXPECT_EQ(printTitle, QStringLiteral("print"));

    // A download from the pop-up whose window closes while the question is
    // open still completes.
    QPointer<QMainWindow> guard(popup);
    // Closes the window first and clicks Open 200 ms later, so the deferred deletion of the window
    // can happen while the question is still open. The timer hangs on the box and lapses if the
    // box goes.
    answers.push([&](QWidget *w) {
        if (guard)
            guard->close();
        QTimer::singleShot(200, w, [w] { static_cast<QMessageBox *>(w)->button(QMessageBox::Open)->click(); });
    });
    clickElement(*view, QStringLiteral("#dl"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, kWait));
    // Null means that the window was really deleted. popup and view must not be used after this;
    // guard is the pointer that can still be asked.
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(
        zq::test::readFile(desktop.urls.first().toLocalFile()), QByteArray("%PDF-1.4\n% simulated report\n%%EOF\n"));
    QFile::remove(desktop.urls.first().toLocalFile());
}

TEST_F(WebBrowserTest, PrintRequestOfThePage)
{
    ModalAnswerer answers;
    WebBrowser browser;
    ASSERT_TRUE(load(browser, page(QStringLiteral("print"))));
    QString title;
    answers.push([&](QWidget *w) {
        title = w->windowTitle();
        static_cast<QDialog *>(w)->reject();
    });
    // Unlike the print action of a pop-up, this runs the dialog inside the call, so the title is
    // there without waiting.
    browser.page()->mainFrame()->evaluateJavaScript(QStringLiteral("window.print()"));
    EXPECT_EQ(title, QStringLiteral("print"));
}

TEST_F(WebBrowserTest, UploadRemembersItsFolder)
{
    ModalAnswerer answers;
    WebBrowser browser;
    browser.resize(800, 600);
    browser.show();
    const QString start = zq::test::makeTempDir(QStringLiteral("upstart")) + QLatin1Char('/');
    QSettings().setValue(QStringLiteral("browser/upload_path"), start);
    const QString file = zq::test::makeTempDir(QStringLiteral("upfrom")) + QStringLiteral("/send me.txt");
    ASSERT_TRUE(zq::test::writeFile(file, "uploaded bytes"));
    ASSERT_TRUE(load(browser, page(QStringLiteral("upload"))));

    QString initialDir;
    // Notes the starting folder before the ready-made answer types in the file, since choosing it
    // can change the dialog's folder.
    answers.push([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(dialog);
        initialDir = dialog->directory().absolutePath() + QLatin1Char('/');
        EXPECT_TRUE(dialog->windowTitle().isEmpty() || dialog->windowTitle() == QStringLiteral("Open"));
        ModalAnswerer::fileDialog(file)(dialog);
    });
    clickElement(browser, QStringLiteral("#file"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.idle(); }, kWait));
    EXPECT_EQ(initialDir, start);
    EXPECT_EQ(QSettings().value(QStringLiteral("browser/upload_path")).toString(),
        QFileInfo(file).absolutePath() + QLatin1Char('/'));

    // Made after the first load, so it counts only the page that answers the form.
    QSignalSpy done(&browser, &QWebView::loadFinished);
    browser.page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.getElementById('form').submit()"));
    ASSERT_TRUE(done.wait(kWait));
    const QWebFrame *frame = browser.page()->mainFrame();
    // The simulator's answer page shows the file name it received.
    EXPECT_EQ(frame->findFirstElement(QStringLiteral("#name")).toPlainText(), QStringLiteral("send me.txt"));
}

#include "web_browser_test.moc"
