/*
 * Turns the argument words into a StartupState and derives an Edition from its two mode flags.
 * runStartup() applies them in a fixed order: scan, application name, Qt's own table, language,
 * and last the frontend's table, whose file name needs the language.
 */
#include "zqsuite_fe/startup.h"

#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "shared/suite_setup.h"
#include "suite_facts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocale>
#include <QTranslator>

StartupState &startupState()
{
    static StartupState state;
    return state;
}

StartupState scanArguments(const QStringList &arguments)
{
    StartupState state;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("mini") || word == QLatin1String("-mini")) {
            state.miniMode = true;
        } else if (word == QLatin1String("tools") || word == QLatin1String("-tools")) {
            state.toolsMode = true;
        } else if (word == QLatin1String("-l") && i + 1 < arguments.size()) {
            // Taking the word here also steps over it: "-l tools" sets the language to "tools" and
            // leaves toolsMode off. A later -l replaces an earlier one.
            state.language = arguments.at(++i);
        }
    }
    return state;
}

Edition editionFor(bool miniMode, bool toolsMode)
{
    Edition e;
    e.miniMode = miniMode;
    e.toolsMode = toolsMode;
    e.settingsApplication = toolsMode ? QStringLiteral("zqsuite_tools")
        : miniMode                    ? QStringLiteral("zqsuite_mini")
                                      : QStringLiteral("zqsuite_remote");
    // Mini and remote share "remote", so both take their language from the same settings.
    e.identityApplication = toolsMode ? QStringLiteral("tools") : QStringLiteral("remote");
    e.webPage = miniMode ? QStringLiteral("miniset") : QStringLiteral("zqset");
    e.launchButtons = !miniMode;
    return e;
}

QString Edition::windowTitle(const QString &pageTitle) const
{
    if (pageTitle.isEmpty()) {
        if (toolsMode)
            return QStringLiteral("ZQ-Suite Set");
        return miniMode ? QStringLiteral("ZQ-Suite Mini") : QStringLiteral("ZQ-Suite Remote");
    }
    // Mini is tested first here, tools first above: with both flags the title changes from
    // "ZQ-Suite Set" to "ZQ-Suite Mini" once a page has a title.
    if (miniMode)
        return QStringLiteral("ZQ-Suite Mini");
    if (toolsMode)
        return QStringLiteral("ZQ-Suite Set");
    return pageTitle + QStringLiteral(" - ZQ-Suite Remote");
}

StartupState &runStartup(
    const QStringList &arguments, QTranslator *qtTranslator, QmrvTranslator *translator, StartupState &state)
{
    // This replaces the whole state, so portBase is -1 again and has to be chosen after this call.
    state = scanArguments(arguments);
    const Edition edition = editionFor(state.miniMode, state.toolsMode);
    setSuiteApplication(edition.settingsApplication);

    // Qt's own texts for the system locale; a missing file is no error.
    const QString qtTable = QStringLiteral("qt_") + QLocale::system().name();
    if (installTranslatorTable(qtTranslator, qtTable))
        qDebug().noquote() << QStringLiteral("zqsuite_fe: Qt translation %1 loaded").arg(qtTable);

    // Null means that the scan met no -l with a word after it; only then are the settings asked.
    if (state.language.isNull()) {
        setSuiteSettingsIdentity(edition.identityApplication);
        state.language = currentLanguage();
        qDebug().noquote() << QStringLiteral("zqsuite_fe: language %1 from the settings of %2/%3")
                                  .arg(state.language, QStringLiteral(ZQ_SUITE_ORGANISATION),
                                      edition.identityApplication);
    } else {
        qDebug().noquote() << QStringLiteral("zqsuite_fe: language %1 from the command line").arg(state.language);
    }
    // The result is not checked: start-up goes on without this table.
    installTranslatorTable(translator, QStringLiteral("zqsuitefe_%1.lng").arg(state.language));
    return state;
}
