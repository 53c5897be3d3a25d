/*
 * Puts the application object and the settings under one organisation, ZQ_SUITE_ORGANISATION, and
 * loads and installs translators through plain calls into Qt.
 */
#include "shared/suite_setup.h"

#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "suite_facts.h"

#include <QCoreApplication>

void setSuiteApplication(const QString &applicationName)
{
    QCoreApplication::setOrganizationName(QStringLiteral(ZQ_SUITE_ORGANISATION));
    QCoreApplication::setApplicationName(applicationName);
}

void setSuiteSettingsIdentity(const QString &identityApplication)
{
    setSettingsIdentity(QStringLiteral(ZQ_SUITE_ORGANISATION), identityApplication);
}

bool installTranslatorTable(QmrvTranslator *translator, const QString &fileName)
{
    const bool loaded = translator->load(fileName);
    // installTranslator() does not take ownership, so the caller keeps the translator alive while
    // its texts are needed. Qt searches the translator installed last first.
    QCoreApplication::installTranslator(translator);
    return loaded;
}

bool installTranslatorTable(QTranslator *translator, const QString &fileName)
{
    const bool loaded = translator->load(fileName);
    QCoreApplication::installTranslator(translator);
    return loaded;
}
