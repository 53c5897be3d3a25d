// The library's gallery: one page per component, each in a file of its own
// (page_*.cpp) that registers its pages at start-up. A page is a widget the
// gallery shows in its list and, with --shots, grabs into <name>.png.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace zq::gallery {

struct PageContext
{
    // Where --shots writes its pictures; empty in the interactive gallery.
    // A page that makes files of its own (a PDF) writes them here too.
    QString shotsDir;
};

struct Page
{
    QString name; // file name of the shot, without ".png"
    QString title; // shown in the list
    std::function<QWidget *(const PageContext &)> build;
    // Polled before the shot until it returns true (at most 10 s), for pages
    // filled by threads or timers. Empty: ready at once.
    std::function<bool(QWidget *)> ready;
};

// Registers a page; pages are shown in the order of their names.
void registerPage(Page page);

struct PageRegistration
{
    explicit PageRegistration(Page page) { registerPage(std::move(page)); }
};

} // namespace zq::gallery
