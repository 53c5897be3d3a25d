// The flasher's main window.
#include "zqflash/app/main_window.h"

#include <QLineEdit>

namespace zq::flash {

zqflashWindow::zqflashWindow(const Context &context, QWidget *frame, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_frame(frame)
    , m_number(new QLineEdit(this))
{
    m_number->setMaxLength(25);
}

zqflashWindow::~zqflashWindow() = default;

bool zqflashWindow::setUp() { return true; }

void zqflashWindow::command(int id) { Q_UNUSED(id); }

bool zqflashWindow::commandEnabled(int id) const
{
    Q_UNUSED(id);
    return true;
}

bool zqflashWindow::commandChecked(int id) const
{
    Q_UNUSED(id);
    return false;
}

QString zqflashWindow::numberText() const { return m_number->text(); }

void zqflashWindow::setNumberText(const QString &text) { m_number->setText(text); }

bool zqflashWindow::canClose() { return true; }

void zqflashWindow::requestCancel() { }

} // namespace zq::flash
