// The embedded web view of the frontend: the server's web user interface,
// scaled to the screen, with printing, pop-up windows and downloads.
#pragma once

#include <QHash>
#include <QWebView>

#include <memory>

class QNetworkReply;
class QWebFrame;
class QWebPage;

// Makes the widget of an embedded object of a page.
class WebBrowserPluginFactory
{
public:
    virtual ~WebBrowserPluginFactory() = default;
    virtual QWidget *create() = 0;
};

class WebBrowser : public QWebView
{
    Q_OBJECT
public:
    explicit WebBrowser(QWidget *parent = nullptr);
    ~WebBrowser() override;

    // The title of pop-up windows opened from this view.
    void setTitlePrefix(const QString &prefix) { m_titlePrefix = prefix; }
    QString titlePrefix() const { return m_titlePrefix; }

    // Takes ownership of factory.
    void addPlugin(const QString &classId, WebBrowserPluginFactory *factory);
    QWidget *createPluginWidget(const QString &classId);

    // Sends the page's unsupported content and print requests to this view.
    void connectPage(QWebPage *page);

public Q_SLOTS:
    void handleUnsupportedContent(QNetworkReply *reply);
    void printRequested(QWebFrame *frame);
    void printActionTriggered();

protected:
    QWebView *createWindow(QWebPage::WebWindowType type) override;

private:
    QString m_titlePrefix;
    QHash<QString, std::shared_ptr<WebBrowserPluginFactory>> m_plugins;
};
