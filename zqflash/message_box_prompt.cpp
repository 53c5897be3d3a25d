// Message boxes for the core's prompts.
#include "zqflash/message_box_prompt.h"

#include <QMessageBox>

namespace zq::flash {

MessageBoxPrompt::MessageBoxPrompt(QWidget *owner)
    : m_owner(owner)
{
}

// A null string means there is no owner; an owner without a title gives an empty string that is
// not null, so isNull() tells the two apart.
QString MessageBoxPrompt::ownerTitle() const
{
    if (!m_owner)
        return QString();
    const QString title = m_owner->window()->windowTitle();
    return title.isNull() ? QStringLiteral("") : title;
}

UserPrompt::Answer MessageBoxPrompt::message(const QString &caption, const QString &text, Icon icon, Buttons buttons)
{
    // Start value for an icon that no case matches; the buttons below start at Ok for the same
    // reason.
    QMessageBox::Icon qicon = QMessageBox::Information;
    switch (icon) {
    case Icon::Information:
        qicon = QMessageBox::Information;
        break;
    case Icon::Exclamation:
        qicon = QMessageBox::Warning;
        break;
    case Icon::Question:
        qicon = QMessageBox::Question;
        break;
    case Icon::Stop:
        qicon = QMessageBox::Critical;
        break;
    }
    QMessageBox::StandardButtons qbuttons = QMessageBox::Ok;
    switch (buttons) {
    case Buttons::Ok:
        qbuttons = QMessageBox::Ok;
        break;
    case Buttons::OkCancel:
        qbuttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case Buttons::YesNo:
        qbuttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case Buttons::YesNoCancel:
        qbuttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    // An owner that went away meanwhile leaves the box without one.
    QMessageBox box(qicon, caption, text, qbuttons, m_owner.data());
    // By default Qt guesses the format and would render text that looks like HTML; plain text
    // shows it as it is.
    box.setTextFormat(Qt::PlainText);
    // exec() blocks in its own event loop until the box closes, so timers and other events still
    // run meanwhile.
    switch (box.exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Takes the Cancel button and whatever else exec() may return, so an unexpected result never
    // counts as consent.
    default:
        return Answer::Cancel;
    }
}

} // namespace zq::flash
