/*
 * Answers the questions the web engine asks while a page loads and runs. Embedded objects are
 * passed to the browser that owns the page, file choices go through a dialog that opens where the
 * last one ended, and a failed load is sorted into those that get an error page and those that
 * leave the old page standing.
 */
#include "zqsuite_fe/my_web_page.h"

#include "zqsuite_fe/web_browser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QWebSettings>

MyWebPage::MyWebPage(WebBrowser *browser, QObject *parent)
    : QWebPage(parent)
    , m_browser(browser)
{
    settings()->setAttribute(QWebSettings::PluginsEnabled, true);
}

QObject *MyWebPage::createPlugin(const QString &classId, const QUrl &, const QStringList &, const QStringList &)
{
    // The guarded pointer turns null once the browser is destroyed; the object is then left
    // without a plug-in.
    return m_browser ? m_browser->createPluginWidget(classId) : nullptr;
}

QString MyWebPage::chooseFile(QWebFrame *, const QString &suggestedFile)
{
    QSettings settings;
    const QString folder = settings
                               .value(QStringLiteral("browser/upload_path"),
                                   QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/'))
                               .toString();
    // The folder is joined to the name as it is, so the stored value has to end in a slash:
    // choosing /home/u/fw/a.bin stores /home/u/fw/. A cancelled dialog returns an empty string and
    // keeps the old folder.
    const QString chosen = QFileDialog::getOpenFileName(view(), QString(), folder + suggestedFile);
    if (!chosen.isEmpty())
        settings.setValue(QStringLiteral("browser/upload_path"), QFileInfo(chosen).absolutePath() + QLatin1Char('/'));
    return chosen;
}

QString MyWebPage::userAgentForUrl(const QUrl &url) const
{
    return QWebPage::userAgentForUrl(url) + QStringLiteral(" / ZQ-Suite");
}

bool MyWebPage::supportsExtension(Extension extension) const
{
    // WebKit asks here first and calls extension() for error pages only if the answer is true.
    return extension == ErrorPageExtension || QWebPage::supportsExtension(extension);
}

bool MyWebPage::extension(Extension extension, const ExtensionOption *option, ExtensionReturn *output)
{
    if (extension == ErrorPageExtension) {
        const auto *error = static_cast<const ErrorPageExtensionOption *>(option);
        // A link whose response became a download ends the frame's load with
        // "Frame load interrupted by policy change"; the page must stay.
        if (error && error->domain == WebKit && error->error == 102)
            return false;
    }
    return QWebPage::extension(extension, option, output);
}
