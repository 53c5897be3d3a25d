// Message box of the SOAP client's failure prompt.
#include "shared/qmrv_soap_failure_box.h"

#include <QApplication>
#include <QMessageBox>

// Closing the box with Escape counts as No, since No is the escape button of a Yes and No pair.
bool qmrvSoapFailureBox(const QString &title, const QString &text)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}
