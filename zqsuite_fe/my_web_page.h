// The frontend's web page: plug-ins on, the upload folder remembered, the
// suite named in the user agent, and no error page over a page whose link
// started a download.
#pragma once

#include <QPointer>
#include <QWebPage>

class WebBrowser;

class MyWebPage : public QWebPage
{
    Q_OBJECT
public:
    explicit MyWebPage(WebBrowser *browser, QObject *parent = nullptr);

    bool supportsExtension(Extension extension) const override;
    bool extension(
        Extension extension, const ExtensionOption *option = nullptr, ExtensionReturn *output = nullptr) override;

protected:
    QObject *createPlugin(const QString &classId, const QUrl &url, const QStringList &paramNames,
        const QStringList &paramValues) override;
    QString chooseFile(QWebFrame *frame, const QString &suggestedFile) override;
    QString userAgentForUrl(const QUrl &url) const override;

private:
    QPointer<WebBrowser> m_browser;
};
