// The flasher's dialog base.
#include "zqflash/gray_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

namespace zq::flash {

namespace {
// Prepares a dialog on its first show, routes its help requests and lets a list's double click
// accept it. The grouped mark is a dynamic property on the label, which setupWindow and
// useDefaultGuiFont both consult before changing a font. Labels and lists must exist before the
// first show, since setupWindow looks for them just once.
const char kGroupedProperty[] = "zqGroupedStatic";

std::function<void(int, int)> &helpHandler()
{
    // A function-local static is built on first use, so the handler may be set at any point of
    // start-up.
    static std::function<void(int, int)> handler;
    return handler;
}
} // namespace

TGrayDialog::TGrayDialog(QWidget *owner, int helpFile, int helpContext)
    : QDialog(owner)
    , m_helpFile(helpFile)
    , m_helpContext(helpContext)
    , m_boldFont(defaultGuiFont())
{
    m_boldFont.setWeight(QFont::Bold);
}

void TGrayDialog::markGrouped(QLabel *label) { label->setProperty(kGroupedProperty, true); }

bool TGrayDialog::isGrouped(const QWidget *widget) { return widget->property(kGroupedProperty).toBool(); }

void TGrayDialog::setHelpHandler(std::function<void(int, int)> handler) { helpHandler() = std::move(handler); }

void TGrayDialog::centerOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame geometry includes the title bar and borders, and move() places that outer corner,
    // so the two agree.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QFont TGrayDialog::defaultGuiFont() { return QApplication::font(); }

int TGrayDialog::defaultGuiFontHeight() { return QFontMetrics(defaultGuiFont()).height(); }

// Also takes the bold from ungrouped labels when called after the first show; called earlier,
// setupWindow makes them bold again.
void TGrayDialog::useDefaultGuiFont()
{
    for (QWidget *child : findChildren<QWidget *>()) {
        if (!(qobject_cast<QLabel *>(child) && isGrouped(child)))
            child->setFont(defaultGuiFont());
    }
}

void TGrayDialog::requestHelp()
{
    Q_EMIT helpRequested(m_helpFile, m_helpContext);
    if (helpHandler())
        helpHandler()(m_helpFile, m_helpContext);
}

void TGrayDialog::setupWindow()
{
    for (QLabel *label : findChildren<QLabel *>()) {
        if (!isGrouped(label))
            label->setFont(m_boldFont);
    }
    // An override that does not call this base version loses the double click as well as the bold
    // labels.
    for (QAbstractItemView *view : findChildren<QAbstractItemView *>())
        connect(view, &QAbstractItemView::doubleClicked, this, &TGrayDialog::onListDoubleClicked);
}

void TGrayDialog::showEvent(QShowEvent *event)
{
    if (!m_setUp) {
        // Set before the call, so a show caused by setupWindow itself cannot run it again and
        // connect the lists twice.
        m_setUp = true;
        setupWindow();
    }
    QDialog::showEvent(event);
}

void TGrayDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        requestHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TGrayDialog::onListDoubleClicked()
{
    // Ends the dialog directly without clicking the button, so slots on the button's clicked
    // signal do not run. With no button set, or after it was destroyed, the double click does
    // nothing.
    if (m_okButton && m_okButton->isEnabled())
        done(QDialog::Accepted);
}

} // namespace zq::flash
