// Start-up of the frontend: the argument scan, the editions and the steps
// that set the settings location, the language and the translators.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;
class QTranslator;
class QmrvTranslator;

// Process-wide start-up state, set once by main and read by the main window.
struct StartupState
{
    bool miniMode = false; // "mini" or "-mini"
    bool toolsMode = false; // "tools" or "-tools"
    QString language; // from "-l", else from the settings; null until known
    int portBase = -1; // of this run: the setting or a free one, chosen before the window
};

StartupState &startupState();

// Scans the arguments after the program name. Words match whole and
// case-sensitively; "-l" takes the next word as the language and is ignored
// when it is the last word.
StartupState scanArguments(const QStringList &arguments);

// What an edition decides. With both words the tools edition wins except
// for the page, the launch buttons and the titles once a page has a title.
struct Edition
{
    QString settingsApplication; // the application object's name
    QString identityApplication; // settings identity for the language
    QString webPage; // "zqset" or "miniset"
    bool launchButtons = true;
    bool miniMode = false;
    bool toolsMode = false;

    // The window title: pageTitle is null or empty until the first page has a title.
    QString windowTitle(const QString &pageTitle = QString()) const;
};

Edition editionFor(bool miniMode, bool toolsMode);

// Loads a table from the working folder only when nobody but this user (or
// root) could have written it or a folder above it; false when refused
// (logged) or not loaded.
bool loadTrustedTable(QmrvTranslator *translator, const QString &fileName);

// The start-up of main up to the window: scans arguments (without the program name), names
// the application, installs qtTranslator for the system locale and
// translator with "zqsuitefe_<language>.lng" from the working directory.
// Fills and returns state. The translators must outlive the application's
// use of them.
StartupState &runStartup(
    const QStringList &arguments, QTranslator *qtTranslator, QmrvTranslator *translator, StartupState &state);
