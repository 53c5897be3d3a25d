// qtlib_gallery: shows every registered page of the library's gallery in a
// list; with "--shots DIR" it instead writes one PNG per page into DIR and
// fails when a shot comes out blank.
#include "gallery_page.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QSet>
#include <QStackedWidget>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <vector>

namespace zq::gallery {

static std::vector<Page> &pages()
{
    // Created on first use, because pages register from constructors of static objects in other
    // source files, whose order of initialisation is not fixed. A plain global might not exist
    // yet.
    static std::vector<Page> all;
    return all;
}

void registerPage(Page page) { pages().push_back(std::move(page)); }

} // namespace zq::gallery

namespace {

using zq::gallery::Page;
using zq::gallery::PageContext;

// A blank or single-coloured grab has only a few colours; a drawn widget has
// text, frames and shading.
int distinctColours(const QImage &image)
{
    // Looks at every second pixel of every second row, which is enough to tell a drawn page from a
    // blank one.
    QSet<QRgb> colours;
    // Gives 32 bits per pixel, which the cast of the scan line to QRgb relies on.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < img.width(); x += 2) {
            colours.insert(line[x]);
            // Stops early on rich pictures: a result of 65 means "more than 64", which is fine for
            // a caller that only compares with 4.
            if (colours.size() > 64)
                return colours.size();
        }
    }
    return colours.size();
}

bool waitReady(const Page &page, QWidget *widget)
{
    if (!page.ready)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (!page.ready(widget)) {
        // Tested only after ready has said no, so a page that is ready at the first poll never
        // waits.
        if (clock.elapsed() > 10000)
            return false;
        // Keeps timers and queued calls running, without which a page filled by them would never
        // become ready.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Returns the exit code: 0 when all pages were shot, otherwise 1. A failing page is counted and
// the loop goes on, so one run reports them all.
int writeShots(const QString &dir)
{
    QTextStream err(stderr);
    if (!QDir().mkpath(dir)) {
        err << "qtlib_gallery: cannot create " << dir << "\n";
        return 1;
    }
    int failures = 0;
    const PageContext context { dir };
    for (const Page &page : zq::gallery::pages()) {
        QWidget *widget = page.build(context);
        widget->setAttribute(Qt::WA_DontShowOnScreen, false);
        widget->adjustSize();
        widget->show();
        QCoreApplication::processEvents();
        // A page that times out is still grabbed, so its picture shows how far it got; it can
        // count as two failures if the shot is blank as well.
        if (!waitReady(page, widget)) {
            err << "qtlib_gallery: page " << page.name << " never became ready\n";
            ++failures;
        }
        QCoreApplication::processEvents();
        const QImage shot = widget->grab().toImage();
        const QString file = QDir(dir).filePath(page.name + QStringLiteral(".png"));
        // Saved before the colour check, so a blank picture stays on disk to be looked at.
        if (!shot.save(file)) {
            err << "qtlib_gallery: cannot write " << file << "\n";
            ++failures;
        } else if (distinctColours(shot) <= 4) {
            err << "qtlib_gallery: " << file << " is blank\n";
            ++failures;
        } else {
            QTextStream(stdout) << file << "\n";
        }
        // Each page is gone before the next is built, along with whatever its children own.
        delete widget;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("qtlib_gallery"));
    // Registration order depends on static initialisation; sorting by name makes the list and the
    // shots come out the same each time.
    std::sort(zq::gallery::pages().begin(), zq::gallery::pages().end(),
        [](const Page &a, const Page &b) { return a.name < b.name; });

    const QStringList args = QCoreApplication::arguments();
    const int shots = args.indexOf(QStringLiteral("--shots"));
    if (shots >= 0) {
        // With "--shots" as the last argument, shots is 1 and the size 2, so 2 >= 2 ends in the
        // usage text. The exit code 2 keeps this apart from failed shots.
        if (shots + 1 >= args.size()) {
            QTextStream(stderr) << "usage: qtlib_gallery [--shots DIR]\n";
            return 2;
        }
        return writeShots(args.at(shots + 1));
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt library gallery"));
    auto *list = new QListWidget(&window);
    auto *stack = new QStackedWidget(&window);
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(list);
    layout->addWidget(stack, 1);
    const PageContext context;
    for (const Page &page : zq::gallery::pages()) {
        list->addItem(page.title);
        // List and stack are filled in step, so a list row is also the stack index of its page;
        // the connection below relies on that.
        stack->addWidget(page.build(context));
    }
    QObject::connect(list, &QListWidget::currentRowChanged, stack, &QStackedWidget::setCurrentIndex);
    list->setCurrentRow(0);
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
