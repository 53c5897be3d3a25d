// The start-up steps every Qt program of the suite takes: the application's
// names under the suite's organisation, the settings identity under which the
// language is read, and the translation tables installed.
#pragma once

#include <QString>

class QmrvTranslator;
class QTranslator;

// Names the application object: the suite's organisation and applicationName.
void setSuiteApplication(const QString &applicationName);

// The settings identity (the suite's organisation, identityApplication) from
// which currentLanguage() reads the language.
void setSuiteSettingsIdentity(const QString &identityApplication);

// Loads the table in fileName into translator and installs the translator
// whatever the result, so that a missing table leaves the texts as their
// keys. Returns whether the table loaded.
bool installTranslatorTable(QmrvTranslator *translator, const QString &fileName);
// The same for Qt's own tables (.qm), looked up by Qt's rules.
bool installTranslatorTable(QTranslator *translator, const QString &fileName);
