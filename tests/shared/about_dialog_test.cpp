/*
 * Checks the about dialog in three steps: the built form, the text composed for its label, and
 * what happens when a link in that text is activated. Widgets are found by object name, and a link
 * is followed by emitting the label's own signal, so no mouse input is needed. A resource path
 * opens a modal viewer, while other links go through QDesktopServices. The installed translator,
 * the WebKit version and the URL handlers outlast a single dialog, so each test that sets one
 * takes it back before it ends.
 */
#include "shared/qmrv_about_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// QDesktopServices calls its handler by method name through the meta-object, so this has to be a
// QObject with a real slot, and the moc output is included at the end.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls << url; }
};

// Answers for a single key whatever the context is. The null string for other keys tells Qt that
// there is no translation here, so it falls back to the source text.
class OneKey : public QTranslator
{
public:
    // Read at each lookup, so a test can change the text while the translator stays installed.
    QString value;
    QString translate(const char *, const char *source, const char *, int) const override
    {
        return qstrcmp(source, "lgpl_lib") == 0 ? value : QString();
    }
};

// Opens the dialog's protected link handler as the label would.
void activate(QmrvAboutDialog &dialog, const QString &link)
{
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("copyrightLabel"));
    ASSERT_TRUE(label);
    // Signals are public members, so the test can emit one for the label. The callers rely on the
    // handler having finished when this returns.
    Q_EMIT label->linkActivated(link);
}

} // namespace

TEST(AboutDialog, FormAndText)
{
    QPixmap pic(64, 64);
    pic.fill(Qt::blue);
    QmrvAboutDialog dialog(QStringLiteral("ZQ-Suite Frontend"), pic, QStringLiteral("<b>Hello</b>"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("QmrvAboutDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ZQ-Suite Frontend"));
    EXPECT_EQ(dialog.size(), QSize(497, 259));
    auto *grid = dialog.findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    auto *icon = dialog.findChild<QLabel *>(QStringLiteral("iconLabel"));
    auto *text = dialog.findChild<QLabel *>(QStringLiteral("copyrightLabel"));
    auto *buttons = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(grid && icon && text && buttons);
    EXPECT_EQ(icon->minimumSize(), QSize(64, 64));
    EXPECT_EQ(icon->maximumSize(), QSize(64, 64));
    // The tag picks the overload that returns a pixmap by value instead of a pointer.
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
    int row, col, rows, cols;
    grid->getItemPosition(grid->indexOf(text), &row, &col, &rows, &cols);
    // The text starts in row 0, column 1 and spans two rows; the buttons below take row 2 across
    // both columns.
    EXPECT_EQ(QList<int>({ row, col, rows, cols }), QList<int>({ 0, 1, 2, 1 }));
    grid->getItemPosition(grid->indexOf(buttons), &row, &col, &rows, &cols);
    EXPECT_EQ(QList<int>({ row, col, rows, cols }), QList<int>({ 2, 0, 1, 2 }));

    // Without a translation the key stands for the licence line.
    const QString expected = QStringLiteral("<b>Hello</b><br><br>lgpl_lib<br>");
    EXPECT_EQ(text->text(), expected);

    // Close rejects.
    buttons->button(QDialogButtonBox::Close)->click();
    EXPECT_EQ(dialog.result(), int(QDialog::Rejected));
}

TEST(AboutDialog, LicenceLinesCarryTheLibraryVersions)
{
    OneKey tr;
    tr.value = QStringLiteral("%1 under the <a href=\":/lgpl.txt\">LGPL</a>");
    QCoreApplication::installTranslator(&tr);
    QString text = QmrvAboutDialog::composeText(QStringLiteral("T"));
    // qVersion() names the Qt library loaded at run time, so the expected text follows the
    // installed Qt.
    EXPECT_TRUE(text.startsWith(QStringLiteral("T<br><br>Qt GUI Toolkit Version ") + QLatin1String(qVersion())));
    EXPECT_TRUE(text.contains(QStringLiteral("(patched)</a> under the <a href=\":/lgpl.txt\">LGPL</a><br>")));
    EXPECT_FALSE(text.contains(QStringLiteral("WebKit")));

    // The version is set on the class, not on a dialog. Its angle brackets must come out as
    // entities, since the label shows rich text.
    QmrvAboutDialog::setWebKitVersion(QStringLiteral("5.212<x>"));
    text = QmrvAboutDialog::composeText(QStringLiteral("T"));
    // The translated line appears once for Qt and once for WebKit; with no WebKit version set
    // there was only the first.
    EXPECT_EQ(text.count(QStringLiteral("under the")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("WebKit</a> Version 5.212&lt;x&gt; under the")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("<br>")));
    // An empty version drops the WebKit line again, which leaves one licence line for the next
    // check.
    QmrvAboutDialog::setWebKitVersion(QString());

    // A translation without a place holder is shown as it is.
    tr.value = QStringLiteral("plain");
    EXPECT_EQ(QmrvAboutDialog::composeText(QString()), QStringLiteral("<br><br>plain<br>"));
    // Other tests expect the bare key "lgpl_lib", and tr is a local object.
    QCoreApplication::removeTranslator(&tr);
}

TEST(AboutDialog, ResourceLinkShowsTheTextInFixedPitch)
{
    const struct
    {
        QString link;
        bool hasText;
    } rows[] = { { QStringLiteral(":/lgpl.txt"), true }, { QStringLiteral(":/no/such.txt"), false } };
    for (const auto &row : rows) {
        QmrvAboutDialog dialog(QStringLiteral("t"), QPixmap(), QStringLiteral("x"));
        QString seenTitle, seenText;
        QSize seenSize;
        bool fixed = false;
        // Queued before the link is activated, because the viewer blocks in its own event loop;
        // the timer fires inside that loop.
        QTimer::singleShot(0, [&] {
            QWidget *viewer = QApplication::activeModalWidget();
            ASSERT_TRUE(viewer);
            seenTitle = viewer->windowTitle();
            seenSize = viewer->size();
            auto *browser = viewer->findChild<QTextBrowser *>();
            ASSERT_TRUE(browser);
            // Copied out here, as the viewer is closed before the expectations below run.
            seenText = browser->toPlainText();
            // QFontInfo describes the font really in use, which can differ from the one requested.
            fixed = QFontInfo(browser->font()).fixedPitch();
            EXPECT_TRUE(browser->isReadOnly());
            // Ends the viewer's loop, so that the activate() call below can return.
            viewer->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
        });
        activate(dialog, row.link);
        // The title, size and font are the same for a missing resource; only the text is empty
        // then.
        EXPECT_EQ(seenTitle, QStringLiteral("LGPL"));
        EXPECT_EQ(seenSize, QSize(650, 500));
        EXPECT_TRUE(fixed);
        EXPECT_EQ(seenText.contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")), row.hasText)
            << qPrintable(row.link);
        EXPECT_EQ(seenText.isEmpty(), !row.hasText);
    }
}

TEST(AboutDialog, OtherLinksGoToTheDesktop)
{
    LinkCatcher catcher;
    // With a handler for the scheme, openUrl() calls the slot instead of starting a browser or a
    // mail program.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
    QmrvAboutDialog dialog(QStringLiteral("t"), QPixmap(), QStringLiteral("x"));
    dialog.show();
    activate(dialog, QStringLiteral("https://example.invalid/a?b=1"));
    activate(dialog, QStringLiteral("mailto:support@example.invalid"));
    EXPECT_EQ(catcher.urls,
        QList<QUrl>({ QUrl(QStringLiteral("https://example.invalid/a?b=1")),
            QUrl(QStringLiteral("mailto:support@example.invalid")) }));
    EXPECT_TRUE(dialog.isVisible());
    // Handlers are registered for the whole process, while catcher ends with this test.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
}

#include "about_dialog_test.moc"
