// Focus visibility: two fields, each with helper widgets that show only
// while it has the focus; the upper field has it, the lower one has not.
#include "gallery_page.h"

#include "shared/qmrv_focus_visibility.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLineEdit *addField(QWidget *page, QVBoxLayout *layout, const QString &title)
{
    auto *box = new QGroupBox(title, page);
    auto *row = new QHBoxLayout(box);
    auto *edit = new QLineEdit(box);
    edit->setObjectName(title);
    edit->setPlaceholderText(QStringLiteral("Number to call"));
    auto *hint = new QLabel(QStringLiteral("Enter dials, Esc cancels"), box);
    auto *button = new QPushButton(QStringLiteral("Dial"), box);
    row->addWidget(edit);
    row->addWidget(hint);
    row->addWidget(button);
    auto *visibility = new QmrvFocusVisibility(edit);
    visibility->setWatchedWidget(edit);
    visibility->addWidget(hint);
    visibility->addWidget(button);
    layout->addWidget(box);
    return edit;
}

QWidget *build(const zq::gallery::PageContext &)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    QLineEdit *focused = addField(page, layout, QStringLiteral("With focus"));
    addField(page, layout, QStringLiteral("Without focus"));
    layout->addStretch();
    page->setMinimumSize(460, 180);
    focused->setFocus();
    return page;
}

// The focus arrives once the page's window is active.
bool ready(QWidget *page)
{
    auto *focused = page->findChild<QLineEdit *>(QStringLiteral("With focus"));
    if (!page->isActiveWindow()) {
        page->activateWindow();
        QApplication::setActiveWindow(page);
    }
    focused->setFocus();
    return QApplication::focusWidget() == focused;
}

const zq::gallery::PageRegistration focusPage(
    { QStringLiteral("focus_visibility"), QStringLiteral("Focus visibility"), build, ready });

} // namespace
