/*
 * A web view that hands its pages' downloads to DownloadItem, prints frames through a dialog and
 * opens pop-ups as further WebBrowser views. connectPage() links a page to the view it is called
 * on; a pop-up's page is linked to its opener, so the slots use sender() to find the page or view
 * concerned.
 */
#include "zqsuite_fe/web_browser.h"

#include "zqsuite_fe/download_item.h"
#include "zqsuite_fe/my_web_page.h"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPrintDialog>
#include <QPrinter>
#include <QSettings>
#include <QStandardPaths>
#include <QToolBar>
#include <QWebFrame>

namespace {

QString desktopFolder() { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/'); }

} // namespace

WebBrowser::WebBrowser(QWidget *parent)
    : QWebView(parent)
{
    auto *page = new MyWebPage(this, this);
    setPage(page);
    connectPage(page);
    pageAction(QWebPage::Back)->setVisible(false);
    // 96 dpi counts as zoom 1.0, so a 144 dpi screen gets 1.5.
    setZoomFactor(logicalDpiY() / 96.0);
}

WebBrowser::~WebBrowser() = default;

void WebBrowser::addPlugin(const QString &classId, WebBrowserPluginFactory *factory)
{
    // The shared pointer deletes the factory, so it must come from new. Adding a class id again
    // replaces the earlier factory and deletes it.
    m_plugins.insert(classId, std::shared_ptr<WebBrowserPluginFactory>(factory));
}

QWidget *WebBrowser::createPluginWidget(const QString &classId)
{
    // An unknown class id gives nullptr, which the caller must expect.
    const auto it = m_plugins.constFind(classId);
    return it == m_plugins.constEnd() ? nullptr : it.value()->create();
}

void WebBrowser::connectPage(QWebPage *page)
{
    connect(page, &QWebPage::unsupportedContent, this, &WebBrowser::handleUnsupportedContent);
    connect(page, &QWebPage::printRequested, this, &WebBrowser::printRequested);
    // Without forwarding, the page would not emit unsupportedContent and no download would start.
    page->setForwardUnsupportedContent(true);
}

void WebBrowser::handleUnsupportedContent(QNetworkReply *reply)
{
    QString name;
    if (reply->hasRawHeader("Content-disposition"))
        name = contentDispositionFileName(reply->rawHeader("Content-disposition"));
    QString folder = QSettings().value(QStringLiteral("browser/download_path"), desktopFolder()).toString();
    // The default above covers only a missing setting; one stored as empty needs this second
    // check.
    if (folder.isEmpty())
        folder = desktopFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // The page that met the response may be a pop-up's.
    auto *page = qobject_cast<QWebPage *>(sender());
    // Called directly rather than by a signal, sender() is null and this view's window is used.
    QWidget *view = page ? page->view() : this;
    new DownloadItem(view ? view->window() : window(), reply, folder + name);
}

void WebBrowser::printRequested(QWebFrame *frame)
{
    QPrinter printer(QPrinter::ScreenResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("print"));
    if (dialog.exec() == QDialog::Accepted && frame)
        frame->print(&printer);
}

void WebBrowser::printActionTriggered()
{
    // The action's parent is the view to print, as createWindow() sets it up.
    auto *action = qobject_cast<QAction *>(sender());
    auto *view = action ? qobject_cast<QWebView *>(action->parent()) : nullptr;
    if (!view)
        view = this;
    printRequested(view->page()->mainFrame());
}

QWebView *WebBrowser::createWindow(QWebPage::WebWindowType)
{
    // The window has no parent; closing it deletes it together with the view and page below it.
    auto *popup = new QMainWindow;
    popup->setWindowTitle(m_titlePrefix);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setProperty("is_browser_popup", true);

    auto *view = new WebBrowser(popup);
    auto *page = new MyWebPage(view, view);
    // The pop-up shares this view's network: the session cookies stay one,
    // and a download it started goes on when it closes.
    page->setNetworkAccessManager(this->page()->networkAccessManager());
    // This deletes the page made by the view's constructor, and its connections, hidden Back
    // action and zoom go with it. They are therefore set again below, the zoom only after
    // setPage() because the page's main frame holds it.
    view->setPage(page);
    page->action(QWebPage::Back)->setVisible(false);
    view->setZoomFactor(view->logicalDpiY() / 96.0);
    view->setTitlePrefix(m_titlePrefix);
    connectPage(page);
    popup->setCentralWidget(view);

    auto *print = new QAction(tr("print"), view);
    print->setShortcut(QKeySequence::Print);
    // Queued, so the modal print dialog opens after the click or menu handling has returned.
    connect(print, &QAction::triggered, view, &WebBrowser::printActionTriggered, Qt::QueuedConnection);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    view->addAction(print);
    QToolBar *bar = popup->addToolBar(QString());
    bar->addAction(print);

    popup->show();
    return view;
}
