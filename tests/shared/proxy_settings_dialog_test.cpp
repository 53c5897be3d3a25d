// The proxy dialog: the ProxyServer and http_proxy texts from tables, the
// environment source, the form, and settings round trips through the
// widgets found by their object names.
#include "shared/qmrv_proxy_settings_dialog.h"

#include "shared/qmrv_proxy_server_text.h"
#include "shared/qmrv_system_proxy.h"

#include "fake_system_proxy.h"
#include "modal_answerer.h"
#include "qstring_print.h"
#include "test_env.h"

#include "platform/protected_secret.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

TEST(ProxyServerText, TakesTheHttpAddress)
{
    const struct
    {
        const char *text;
        const char *host;
        int port;
    } cases[] = {
        { "proxy.example:8080", "proxy.example", 8080 },
        { "ftp=f.example:21;http=h.example:3128;https=s.example:443", "h.example", 3128 },
        { "http=first:1;http=second:2", "first", 1 },
        { "ftp=f.example:21;https=s.example:443", "", 0 },
        { "", "", 0 },
        { "ftp=f:21;;http=h:80", "", 0 }, // the empty piece is the address
        { "HTTP=upper:80;plain:81", "plain", 81 }, // the scheme is matched exactly
        { "http=a=b:1", "a", 0 },
        { "http==x", "", 0 },
        { "hostonly", "hostonly", 0 },
        { "h:abc", "h", 0 },
        { "h:80:90", "h", 0 },
        { "h:", "h", 0 },
        { ":3128", "", 3128 },
        { "h:1", "h", 1 },
        { "h:65535", "h", 65535 },
        // Outside 1 to 65535: 0 rather than a wrapped 16-bit port.
        { "h:65536", "h", 0 },
        { "h:70000", "h", 0 },
        { "h:0", "h", 0 },
        { "h:-1", "h", 0 },
        { "h:99999999999", "h", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QmrvProxyAddress address = qmrvParseProxyServerText(QString::fromUtf8(c.text));
        EXPECT_EQ(address.host, QString::fromUtf8(c.host));
        EXPECT_EQ(address.port, c.port);
    }
}

TEST(ProxyServerText, HttpProxyValuesLoseSchemeUserInfoAndPath)
{
    const struct
    {
        const char *url;
        const char *server;
    } cases[] = {
        { "http://proxy.example:3128/", "proxy.example:3128" },
        { "http://user:secret@proxy.example:3128/", "proxy.example:3128" },
        { "user@proxy.example:8080", "proxy.example:8080" },
        { "http://us/er:p@ss@proxy.example:81/path", "proxy.example:81" },
        { "http://proxy.example", "proxy.example" },
        { "proxy.example:8080", "proxy.example:8080" },
        { " http://proxy.example:8080 ", "proxy.example:8080" },
        { "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(qmrvProxyServerTextFromUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.server));
    }
}

class EnvironmentGuard
{
public:
    EnvironmentGuard() { clear(); }
    ~EnvironmentGuard() { clear(); }
    static void clear()
    {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
    }
};

TEST(EnvironmentProxySource, ReadsHttpProxyThenTheUpperCaseName)
{
    EnvironmentGuard guard;
    const QmrvEnvironmentProxySource source;
    EXPECT_FALSE(source.read().proxyEnable);

    qputenv("HTTP_PROXY", "http://upper.example:81");
    EXPECT_TRUE(source.read().proxyEnable);
    EXPECT_EQ(source.read().proxyServer, QStringLiteral("upper.example:81"));

    qputenv("http_proxy", "http://alice:pw@lower.example:82/");
    EXPECT_EQ(source.read().proxyServer, QStringLiteral("lower.example:82"));
    EXPECT_FALSE(source.read().proxyServer.contains(QStringLiteral("alice")));
}

// Every text translated, shown as "<context>|<key>".
class ContextTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QString::fromUtf8(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
    }
    bool isEmpty() const override { return false; }
};

class ProxyDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
        QCoreApplication::setApplicationName(QStringLiteral("proxy_dialog_test"));
        QSettings().clear();
        QSettings().sync();
        EnvironmentGuard::clear();
    }
    void TearDown() override { QSettings().clear(); }

    static void store(const QString &key, const QVariant &value)
    {
        QSettings settings;
        settings.setValue(key, value);
        settings.sync();
    }
    static QByteArray settingsFile() { return zq::test::readFile(QSettings().fileName()); }

    template <typename T> static T *child(QWidget &dialog, const char *name)
    {
        T *w = dialog.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QLineEdit *edit(QWidget &dialog, const char *name) { return child<QLineEdit>(dialog, name); }
    static void press(QWidget &dialog, QDialogButtonBox::StandardButton which)
    {
        child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
    }
};

TEST_F(ProxyDialog, FormHasTheNamedWidgetsInTheirCells)
{
    ContextTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QmrvProxySettingsDialog dialog;
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("QmrvProxySettingsDialog|title"));
    EXPECT_EQ(dialog.size(), QSize(388, 247));
    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    ASSERT_NE(grid, nullptr);
    const struct
    {
        const char *name;
        int row;
        int column;
        const char *text;
    } cells[] = {
        { "label_3", 0, 0, "proxy_host" },
        { "editProxyHost", 0, 1, nullptr },
        { "label_4", 1, 0, "proxy_http_port" },
        { "label_5", 2, 0, "proxy_username" },
        { "editProxyUsername", 2, 1, nullptr },
        { "label_6", 3, 0, "proxy_password" },
        { "editProxyPassword", 3, 1, nullptr },
    };
    for (const auto &c : cells) {
        SCOPED_TRACE(c.name);
        QWidget *w = child<QWidget>(dialog, c.name);
        ASSERT_NE(w, nullptr);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(w), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
        if (c.text) {
            EXPECT_EQ(
                qobject_cast<QLabel *>(w)->text(), QStringLiteral("QmrvProxySettingsDialog|") + QLatin1String(c.text));
        }
    }
    EXPECT_EQ(child<QLabel>(dialog, "label_3")->buddy(), edit(dialog, "editProxyHost"));
    EXPECT_EQ(child<QLabel>(dialog, "label_4")->buddy(), edit(dialog, "editHttpProxyPort"));
    EXPECT_EQ(edit(dialog, "editHttpProxyPort")->maximumWidth(), 100);
    EXPECT_EQ(edit(dialog, "editProxyPassword")->echoMode(), QLineEdit::Password);
    auto *button = child<QPushButton>(dialog, "useIESettingsButton");
    EXPECT_EQ(button->text(), QStringLiteral("QmrvProxySettingsDialog|ie_settings"));
    // Port, button row: nested layouts in rows 1 and 5.
    for (int row : { 1, 5 })
        EXPECT_NE(grid->itemAtPosition(row, 1)->layout(), nullptr) << row;
    EXPECT_EQ(grid->itemAtPosition(5, 0), grid->itemAtPosition(5, 1));
    EXPECT_NE(grid->itemAtPosition(4, 0)->spacerItem(), nullptr);

    const char *order[] = { "editProxyHost", "editHttpProxyPort", "editProxyUsername", "editProxyPassword",
        "useIESettingsButton", "buttonBox" };
    for (size_t i = 0; i + 1 < std::size(order); ++i) {
        QWidget *from = child<QWidget>(dialog, order[i]);
        QWidget *to = child<QWidget>(dialog, order[i + 1]);
        // Widgets that take no focus are passed over, as Tab does.
        QWidget *next = from->nextInFocusChain();
        while (next != from && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        // The box's own buttons take the focus for it.
        EXPECT_TRUE(next == to || to->isAncestorOf(next)) << order[i] << " -> " << qPrintable(next->objectName());
    }
}

TEST_F(ProxyDialog, OldClearPasswordShowsMaskedAndIsStoredOnlyProtected)
{
    store(QStringLiteral("proxy/host"), QStringLiteral("old.example"));
    store(QStringLiteral("proxy/port"), 8080);
    store(QStringLiteral("proxy/username"), QStringLiteral("bob"));
    store(QStringLiteral("proxy/password"), QStringLiteral("clear-secret"));
    ASSERT_TRUE(settingsFile().contains("clear-secret"));

    QmrvProxySettingsDialog dialog;
    EXPECT_EQ(edit(dialog, "editProxyHost")->text(), QStringLiteral("old.example"));
    EXPECT_EQ(edit(dialog, "editHttpProxyPort")->text(), QStringLiteral("8080"));
    EXPECT_EQ(edit(dialog, "editProxyUsername")->text(), QStringLiteral("bob"));
    QLineEdit *password = edit(dialog, "editProxyPassword");
    EXPECT_EQ(password->text(), QStringLiteral("clear-secret"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(password->displayText().contains(QStringLiteral("clear")));

    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const QByteArray file = settingsFile();
    EXPECT_FALSE(file.contains("clear-secret")) << file.constData();
    const QString stored = QSettings().value(QStringLiteral("proxy/password")).toString();
    EXPECT_TRUE(stored.startsWith(QLatin1String(zq::platform::kProtectedSecretPrefix)));
    EXPECT_EQ(zq::platform::unprotectSecret(stored), QByteArray("clear-secret"));
    EXPECT_EQ(QSettings().value(QStringLiteral("proxy/host")).toString(), QStringLiteral("old.example"));
}

TEST_F(ProxyDialog, PortTextIsSavedAsANumberWithinRange)
{
    const struct
    {
        const char *typed;
        int saved;
    } cases[] = {
        { "3128", 3128 },
        { "abc", 0 },
        { "", 0 },
        { "70000", 0 },
        { "65536", 0 },
        { "-1", 0 },
        { "65535", 65535 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        QmrvProxySettingsDialog dialog;
        edit(dialog, "editHttpProxyPort")->setText(QString::fromUtf8(c.typed));
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(QSettings().value(QStringLiteral("proxy/port")).toInt(), c.saved);
        QmrvProxySettingsDialog again;
        EXPECT_EQ(edit(again, "editHttpProxyPort")->text(), QString::number(c.saved));
    }
}

TEST_F(ProxyDialog, CancelSavesNothing)
{
    store(QStringLiteral("proxy/host"), QStringLiteral("kept.example"));
    {
        QmrvProxySettingsDialog dialog;
        // Absent values give empty fields.
        EXPECT_TRUE(edit(dialog, "editHttpProxyPort")->text().isEmpty());
        EXPECT_TRUE(edit(dialog, "editProxyPassword")->text().isEmpty());
        edit(dialog, "editProxyHost")->setText(QStringLiteral("typed.example"));
        edit(dialog, "editHttpProxyPort")->setText(QStringLiteral("81"));
        edit(dialog, "editProxyUsername")->setText(QStringLiteral("eve"));
        edit(dialog, "editProxyPassword")->setText(QStringLiteral("typed-secret"));
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    QSettings settings;
    EXPECT_EQ(settings.allKeys(), QStringList { QStringLiteral("proxy/host") });
    EXPECT_EQ(settings.value(QStringLiteral("proxy/host")).toString(), QStringLiteral("kept.example"));
    EXPECT_FALSE(settingsFile().contains("typed"));
}

TEST_F(ProxyDialog, SystemSettingsFillHostAndPortOnly)
{
    const struct
    {
        const char *name;
        const char *server;
        bool enabled;
        const char *host;
        const char *port;
    } cases[] = {
        { "one address", "sys.example:3128", true, "sys.example", "3128" },
        { "http among schemes", "ftp=f:21;http=web.example:8080;https=s:443", true, "web.example", "8080" },
        { "only other schemes", "ftp=f:21;https=s:443", true, "", "0" },
        { "port out of range", "sys.example:70000", true, "sys.example", "0" },
        { "disabled", "sys.example:3128", false, "typed.example", "99" },
        { "empty", "", true, "typed.example", "99" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QmrvProxySettingsDialog dialog;
        dialog.setSystemProxySource(zq::test::FakeSystemProxy::make(QString::fromUtf8(c.server), c.enabled));
        edit(dialog, "editProxyHost")->setText(QStringLiteral("typed.example"));
        edit(dialog, "editHttpProxyPort")->setText(QStringLiteral("99"));
        edit(dialog, "editProxyUsername")->setText(QStringLiteral("bob"));
        edit(dialog, "editProxyPassword")->setText(QStringLiteral("pw"));
        child<QPushButton>(dialog, "useIESettingsButton")->click();
        EXPECT_EQ(edit(dialog, "editProxyHost")->text(), QString::fromUtf8(c.host));
        EXPECT_EQ(edit(dialog, "editHttpProxyPort")->text(), QString::fromUtf8(c.port));
        EXPECT_EQ(edit(dialog, "editProxyUsername")->text(), QStringLiteral("bob"));
        EXPECT_EQ(edit(dialog, "editProxyPassword")->text(), QStringLiteral("pw"));
        // Nothing is saved before OK.
        EXPECT_TRUE(QSettings().allKeys().isEmpty());
    }
}

TEST_F(ProxyDialog, SystemSettingsFromTheEnvironmentByDefault)
{
    EnvironmentGuard guard;
    qputenv("http_proxy", "http://carol:hidden@env.example:3129/");
    QmrvProxySettingsDialog dialog;
    child<QPushButton>(dialog, "useIESettingsButton")->click();
    EXPECT_EQ(edit(dialog, "editProxyHost")->text(), QStringLiteral("env.example"));
    EXPECT_EQ(edit(dialog, "editHttpProxyPort")->text(), QStringLiteral("3129"));
    EXPECT_TRUE(edit(dialog, "editProxyUsername")->text().isEmpty());
    EXPECT_TRUE(edit(dialog, "editProxyPassword")->text().isEmpty());
}

// Without a usable key the password is stored nowhere, not in clear either;
// a box says so and the other values are saved.
TEST_F(ProxyDialog, PasswordThatCannotBeProtectedIsNotStored)
{
    store(QStringLiteral("proxy/password"), QStringLiteral("old-clear"));
    const QString key = zq::platform::secretKeyFilePath();
    const QString moved = key + QStringLiteral(".away");
    QFile::remove(moved);
    const bool hadKey = QFile::exists(key);
    if (hadKey) {
        ASSERT_TRUE(QFile::rename(key, moved));
    }
    ASSERT_TRUE(QDir().mkpath(key)); // a folder in the key file's place

    ModalAnswerer answerer([](QWidget *) { return false; });
    {
        QmrvProxySettingsDialog dialog;
        EXPECT_EQ(edit(dialog, "editProxyPassword")->text(), QStringLiteral("old-clear"));
        edit(dialog, "editProxyHost")->setText(QStringLiteral("saved.example"));
        edit(dialog, "editProxyPassword")->setText(QStringLiteral("new-secret"));
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    QDir(key).removeRecursively();
    if (hadKey)
        QFile::rename(moved, key);

    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts.at(0).contains(QStringLiteral("not saved")));
    EXPECT_EQ(QSettings().value(QStringLiteral("proxy/host")).toString(), QStringLiteral("saved.example"));
    const QByteArray file = settingsFile();
    EXPECT_FALSE(file.contains("old-clear"));
    EXPECT_FALSE(file.contains("new-secret"));
}

TEST_F(ProxyDialog, SettingsThatCannotBeWrittenAreReported)
{
    const QString file = QSettings().fileName();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file)); // a folder in the settings file's place
    ModalAnswerer answerer([](QWidget *) { return false; });
    {
        QmrvProxySettingsDialog dialog;
        edit(dialog, "editProxyHost")->setText(QStringLiteral("lost.example"));
        press(dialog, QDialogButtonBox::Ok);
    }
    QDir(file).removeRecursively();
    ASSERT_EQ(answerer.texts.size(), 1);
    EXPECT_TRUE(answerer.texts.at(0).contains(QStringLiteral("could not be saved to ") + file));
}

} // namespace
