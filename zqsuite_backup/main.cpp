// zqsuite_backup: backs up, restores, checks and converts zqsock server data.
#include "zqsuite_backup/backup_window.h"
#include "zqsuite_backup/zqsock_ctrl.h"

#include "shared/qmrv_settings.h"
#include "shared/qmrv_translator.h"
#include "shared/suite_setup.h"
#include "shared/zq_style.h"

#include "groupware/db_messages.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = { -1, -1 };

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end a run as the abort button does: the
// handler only wakes the event loop, which does the work.
void watchStopSignals(BackupWindow &window)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) { }
        window.abortForSignal();
    });
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : { SIGTERM, SIGINT, SIGHUP })
        ::sigaction(s, &sa, nullptr);
}

// The text after an option, empty when the option is last or absent.
QString optionValue(const QStringList &args, const QString &option)
{
    const int at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// "-backup": one backup to "-host" with "-password", started while the
// window is built, and the program quits after it.
void startUnattendedBackup(BackupWindow &window, const QStringList &args)
{
    if (!args.contains(QStringLiteral("-backup")))
        return;
    const QString host = optionValue(args, QStringLiteral("-host"));
    // A password on the command line is visible in the process list: the
    // environment is the quiet way to hand it over; "-password" still wins.
    QString password = optionValue(args, QStringLiteral("-password"));
    if (!args.contains(QStringLiteral("-password")))
        password = qEnvironmentVariable("ZQSUITE_BACKUP_PASSWORD");
    BackupWindow::setAutoQuit(true);
    window.startBackup(host, password);
}

} // namespace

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
        BackupWindow window;
        watchStopSignals(window);
        startUnattendedBackup(window, args);
        window.show();
        code = app.exec();
    }
    // A job cut off at the end sent a control command that needs the loop.
    zqsock_ctrl::finishRunning(2 * zqsock_ctrl::DefaultOkWait);
    db_set_messages(nullptr);
    loc_free(messages);
    return code;
}
