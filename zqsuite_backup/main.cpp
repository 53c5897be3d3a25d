// zqsuite_backup: backs up, restores, checks and converts zqsock server data.
#include "zqsuite_backup/backup_window.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "shared/suite_setup.h"
#include "shared/zq_style.h"

#include "groupware/db_messages.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setSuiteApplication(QStringLiteral("zqsuite_backup_4"));
    setSuiteSettingsIdentity(QStringLiteral("tools"));

    const QStringList args = QCoreApplication::arguments();
    if (!args.contains(QStringLiteral("-qt-style")))
        QApplication::setStyle(new ZqStyle);

    QTranslator qtTranslator;
    installTranslatorTable(
        &qtTranslator, translationFilePath(QStringLiteral("qt"), QStringLiteral("qm"), QStringLiteral("en")));
    QmrvTranslator translator;
    installTranslatorTable(
        &translator, translationFilePath(QStringLiteral("backup"), QStringLiteral("lng"), QStringLiteral("en")));

    // The database layer's console texts come from this table; it stays
    // empty, so they read as their keys.
    loc_table *messages = loc_new();
    db_set_messages(messages);

    int code = 0;
    {
        BackupWindow window(args);
        window.show();
        code = app.exec();
    }
    // A job cut off at the end sent a control command that needs the loop.
    zqsock_ctrl::finishRunning(2 * zqsock_ctrl::DefaultOkWait);
    db_set_messages(nullptr);
    loc_free(messages);
    return code;
}
