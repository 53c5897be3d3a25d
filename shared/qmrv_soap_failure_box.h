// The SOAP client's failure prompt as a message box: the client's default.
#pragma once

#include <QString>

// A critical box without parent, in plain text (the text holds the server's
// words), buttons Yes and No; true on Yes. Without a QApplication: false.
bool qmrvSoapFailureBox(const QString &title, const QString &text);
