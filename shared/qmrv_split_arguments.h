// Cuts a command-line text into arguments, honouring double quotes.
#pragma once

#include <QString>
#include <QStringList>

// Every double quote switches between unquoted and quoted text; quoted text
// is one argument with its blanks, unquoted text is split at blanks. An
// unclosed quote runs to the end; no argument is ever empty.
QStringList splitQuotedArguments(const QString &text);
