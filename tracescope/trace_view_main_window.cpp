/*
 * Sets up the viewer's menus and its MDI area and keeps the loaded parser table in step with its
 * file on disk. Both watches, on the table's file and on its folder, lead to
 * parserInfoMayHaveChanged, which compares file stamps and reloads on a difference; a reload also
 * renews the file watch. Opening a trace puts a new child window into the workspace, while the
 * read and erase entries hand over to the private object's runCallFetch. The parser table and the
 * help page are both looked up from the working directory.
 */
#include "tracescope/trace_view_main_window.h"

#include "shared/qmrv_about_dialog.h"
#include "shared/qmrv_settings.h"
#include "suite_facts.h"
#include "tracescope/call_fetch_parameter.h"
#include "tracescope/parser_update.h"
#include "tracescope/remote_mode.h"
#include "tracescope/trace_parser.h"
#include "tracescope/trace_read_dialog.h"
#include "tracescope/trace_view_child.h"
#include "tracescope/trace_view_main_window_p.h"
#include "tracescope/window_list_menu.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QInputDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QSettings>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <memory>

#include <sys/stat.h>

static void initMainWindowResources() { Q_INIT_RESOURCE(tracescope_main); }

QString parserInfoFileName()
{
    const QString language = currentLanguage() == QLatin1String("de") ? QStringLiteral("de") : QStringLiteral("en");
    return QStringLiteral("parserinfo_%1.lng").arg(language);
}

namespace {

// Device, inode, size and modification time: a table put in place by a
// rename is a new inode even when size and time happen to match.
QByteArray fileStamp(const QString &path)
{
    struct stat st;
    // An empty stamp stands for a file that cannot be examined; no real stamp equals it, so a
    // table that vanishes counts as a change.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArray();
    // Device 8, inode 131, size 500 and time 12 s 34 ns give "8:131:500:12.34"; the separators
    // keep neighbouring numbers from running together.
    return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
        + QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

} // namespace

TraceViewMainWindowPrivate::TraceViewMainWindowPrivate(TraceViewMainWindow *owner)
    : QObject(owner)
    , q(owner)
{
}

TraceViewMainWindowPrivate::~TraceViewMainWindowPrivate()
{
    // The help window has no parent; it ends with the main window.
    delete helpWindow;
}

QString TraceViewMainWindowPrivate::defaultPath(bool ask)
{
    std::unique_ptr<QSettings> s(newViewerSettings());
    QString path = s->value(QStringLiteral("path")).toString();
    if (ask || path.isEmpty()) {
        const QString start = path.isEmpty() ? specialFolderPath(1) : path;
        // A cancel stores the empty path, so the next call asks again.
        path = QFileDialog::getExistingDirectory(q, tr("default_folder"), start, QFileDialog::ShowDirsOnly);
        s->setValue(QStringLiteral("path"), path);
    }
    return path;
}

void TraceViewMainWindowPrivate::watchParserInfo()
{
    // Re-added each time: a table replaced by a rename is a new file that an
    // old watch would not see.
    if (watcher->files().contains(parserInfoPath))
        watcher->removePath(parserInfoPath);
    // Without the file, the folder watch alone tells when it appears.
    if (QFileInfo::exists(parserInfoPath))
        watcher->addPath(parserInfoPath);
}

void TraceViewMainWindowPrivate::reloadParserInfo()
{
    // Taken before the load: a table replaced in between then differs from this stamp and is
    // loaded at the next signal. Taken afterwards, the stamp would match a table never read.
    parserInfoStamp = fileStamp(parserInfoPath);
    TraceParser::instance()->load(parserInfoPath);
    watchParserInfo();
}

void TraceViewMainWindowPrivate::parserInfoMayHaveChanged()
{
    // The folder watch also reports the download's temporary files.
    if (fileStamp(parserInfoPath) != parserInfoStamp)
        reloadParserInfo();
}

TraceViewMainWindow::TraceViewMainWindow(QWidget *parent)
    : QMainWindow(parent)
    , d(new TraceViewMainWindowPrivate(this))
{
    initMainWindowResources();
    QString title = QStringLiteral(ZQ_SUITE_ORGANISATION " TraceScope");
    if (tracescope::isRemoteClient())
        title += QStringLiteral(" (Remote)");
    setWindowTitle(title);

    d->workspace = new QMdiArea(this);
    setCentralWidget(d->workspace);

    QMenu *file = menuBar()->addMenu(tr("menu_file"));
    file->addAction(tr("menu_open"), this, &TraceViewMainWindow::openFile, QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addAction(tr("menu_read_trace"), this, &TraceViewMainWindow::readTrace, QKeySequence(Qt::CTRL | Qt::Key_R));
    file->addAction(tr("menu_erase_log"), this, &TraceViewMainWindow::eraseLog);
    file->addSeparator();
    file->addAction(tr("menu_set_default_path"), this, &TraceViewMainWindow::setDefaultPath);
    file->addAction(tr("menu_update_parser"), this, &TraceViewMainWindow::updateParser);
    file->addSeparator();
    file->addAction(tr("menu_quit"), this, &QWidget::close, QKeySequence(Qt::CTRL | Qt::Key_Q));

    menuBar()->addMenu(new WindowListMenu(d->workspace, tr("menu_windows"), this));

    QMenu *helpMenu = menuBar()->addMenu(tr("menu_help"));
    helpMenu->addAction(tr("menu_help"), this, &TraceViewMainWindow::help);
    helpMenu->addAction(tr("menu_about"), this, &TraceViewMainWindow::about);

    // Made absolute now, so that a later change of working directory does not move it.
    d->parserInfoPath = QDir::current().absoluteFilePath(parserInfoFileName());
    d->watcher = new QFileSystemWatcher(this);
    // The folder too, so that a table that appears only later (the first
    // download) is picked up.
    d->watcher->addPath(QFileInfo(d->parserInfoPath).absolutePath());
    connect(d->watcher, &QFileSystemWatcher::fileChanged, d, &TraceViewMainWindowPrivate::parserInfoMayHaveChanged);
    connect(
        d->watcher, &QFileSystemWatcher::directoryChanged, d, &TraceViewMainWindowPrivate::parserInfoMayHaveChanged);
    // The first load; it needs the watcher made above, because it also sets the file watch.
    // Without a file the table starts empty.
    d->reloadParserInfo();
}

TraceViewMainWindow::~TraceViewMainWindow() = default;

QMdiArea *TraceViewMainWindow::workspace() const { return d->workspace; }

TraceViewChild *TraceViewMainWindow::openChild(const QString &path)
{
    if (!QFileInfo::exists(path))
        return nullptr;
    auto *child = new TraceViewChild;
    child->openFile(path);
    // The sub-window becomes the child's parent and so its owner.
    QMdiSubWindow *window = d->workspace->addSubWindow(child);
    // The sub-window is the timer's context, so nothing is called if it is gone by then.
    QTimer::singleShot(0, window, &QWidget::showMaximized);
    return child;
}

void TraceViewMainWindow::openFile()
{
    // If no folder is stored, defaultPath shows its folder dialog before this one opens.
    const QString path
        = QFileDialog::getOpenFileName(this, tr("open_trace_file"), d->defaultPath(false), tr("log_file_filter"));
    if (!path.isEmpty())
        openChild(path);
}

void TraceViewMainWindow::readTrace() { d->runCallFetch(TraceViewMainWindowPrivate::ReadMode); }

void TraceViewMainWindow::eraseLog() { d->runCallFetch(TraceViewMainWindowPrivate::EraseMode); }

void TraceViewMainWindow::setDefaultPath() { d->defaultPath(true); }

void TraceViewMainWindow::updateParser()
{
    if (d->parserUpdate)
        return;
    std::unique_ptr<QSettings> s(newViewerSettings());
    const QString builtIn = ParserUpdate::builtInAddress();
    // The address used last is stored as a plain string and read as a list of one: with "A" stored
    // and "B" built in, the box offers A, then B, with A preselected.
    QStringList offered = s->value(QStringLiteral("update_url"), builtIn).toStringList();
    if (!offered.contains(builtIn))
        offered << builtIn;
    bool ok = false;
    const QString address = QInputDialog::getItem(this, tr("enter_url"), tr("url"), offered, 0, true, &ok);
    // Checked again because the input dialog runs its own event loop, in which another call may
    // have opened an update.
    if (!ok || address.isEmpty() || d->parserUpdate)
        return;
    auto *dialog = new ParserUpdate(this);
    // Becomes null by itself when the dialog is destroyed, which lets updateParser run again.
    d->parserUpdate = dialog;
    dialog->show();
    dialog->start(address);
    s->setValue(QStringLiteral("update_url"), address);
}

void TraceViewMainWindow::help()
{
    // Null before the first use and again after a close, which deletes the browser; otherwise the
    // open window is raised.
    if (!d->helpWindow) {
        auto *browser = new QTextBrowser;
        browser->setAttribute(Qt::WA_DeleteOnClose);
        // Closing it must not end the program, nor keep it running.
        browser->setAttribute(Qt::WA_QuitOnClose, false);
        browser->setWindowTitle(tr("help"));
        browser->resize(300, 400);
        const QString page = QStringLiteral("help/tscope_help_%1.html").arg(currentLanguage());
        browser->setSource(QUrl::fromLocalFile(QDir::current().absoluteFilePath(page)));
        d->helpWindow = browser;
    }
    d->helpWindow->show();
    d->helpWindow->raise();
}

void TraceViewMainWindow::about()
{
    // The two-argument arg fills both places in one pass, so a "%1" inside an inserted text is
    // left alone.
    const QString text
        = tr("about").arg(QStringLiteral(ZQ_SUITE_VERSION), QStringLiteral(ZQ_TRACESCOPE_COPYRIGHT_YEARS));
    QmrvAboutDialog dialog(QStringLiteral("TraceScope"), QPixmap(QStringLiteral(":/images/traceview.png")), text, this);
    dialog.exec();
}
